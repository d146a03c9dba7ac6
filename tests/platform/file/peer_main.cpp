// A second process for the file and shared memory tests: holds a file or a block until told to go or killed.
//
//   winplat_peer hold-file PATH ACCESS SHARE   opens PATH (OPEN_ALWAYS) with the given numeric modes
//   winplat_peer hold-block NAME TEXT          creates/opens a 4096-byte block and writes TEXT at byte 0
//   winplat_peer hold-port COMn                opens the serial port for reading and writing
//
// Prints "ready <last error>" once it holds the object (or "failed <error>")
// and then waits until standard input ends, so the test can end it cleanly
// (close the pipe) or abruptly (kill -9).
#include <winplat/base.h>
#include <winplat/file.h>
#include <winplat/shmem.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

void WaitForEndOfInput() {
  char byte;
  while (read(STDIN_FILENO, &byte, 1) > 0) {
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 5 && std::strcmp(argv[1], "hold-file") == 0) {
    const DWORD access = static_cast<DWORD>(std::strtoul(argv[3], nullptr, 0));
    const DWORD share = static_cast<DWORD>(std::strtoul(argv[4], nullptr, 0));
    HANDLE file = CreateFileA(argv[2], access, share, nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
      std::printf("failed %lu\n", static_cast<unsigned long>(GetLastError()));
      return 1;
    }
    std::printf("ready %lu\n", static_cast<unsigned long>(GetLastError()));
    std::fflush(stdout);
    WaitForEndOfInput();
    CloseHandle(file);
    return 0;
  }
  if (argc == 4 && std::strcmp(argv[1], "hold-block") == 0) {
    HANDLE mapping = CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 4096, argv[2]);
    if (mapping == nullptr) {
      std::printf("failed %lu\n", static_cast<unsigned long>(GetLastError()));
      return 1;
    }
    const DWORD created_error = GetLastError();
    auto* view = static_cast<char*>(MapViewOfFile(mapping, FILE_MAP_WRITE, 0, 0, 0));
    CloseHandle(mapping);
    if (view == nullptr) {
      std::printf("failed %lu\n", static_cast<unsigned long>(GetLastError()));
      return 1;
    }
    std::strncpy(view, argv[3], 4095);
    std::printf("ready %lu\n", static_cast<unsigned long>(created_error));
    std::fflush(stdout);
    WaitForEndOfInput();
    UnmapViewOfFile(view);
    return 0;
  }
  if (argc == 3 && std::strcmp(argv[1], "hold-port") == 0) {
    HANDLE port = CreateFileA(argv[2], GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, FILE_FLAG_OVERLAPPED,
                              nullptr);
    if (port == INVALID_HANDLE_VALUE) {
      std::printf("failed %lu\n", static_cast<unsigned long>(GetLastError()));
      return 1;
    }
    std::printf("ready 0\n");
    std::fflush(stdout);
    WaitForEndOfInput();
    CloseHandle(port);
    return 0;
  }
  std::fprintf(stderr, "usage: winplat_peer hold-file PATH ACCESS SHARE | hold-block NAME TEXT | hold-port COMn\n");
  return 2;
}
