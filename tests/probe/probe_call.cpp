// A program that plays setup code: loads PROBE16.DLL by name and runs one detection through it.
// probe_call MODULE PORT prints "result R code 0xCCCCCCCC text T", or "load failed E" when PROBE16
// cannot be loaded, and exits 0 once the call was made.
#include <probe/probe16.h>

#include <winplat/base.h>
#include <winplat/module.h>

#include <cstdio>
#include <cstring>

int main(int argc, char** argv) {
  if (argc != 3 || std::strcmp(argv[1], "--help") == 0) {
    std::fprintf(stderr, "usage: probe_call MODULE PORT\n");
    return 2;
  }
  HMODULE probe16 = LoadLibraryA("PROBE16.DLL");
  if (probe16 == nullptr) {
    std::printf("load failed %lu\n", static_cast<unsigned long>(GetLastError()));
    return 1;
  }
  auto detect = reinterpret_cast<DETECTDEVICE16PROC>(GetProcAddress(probe16, "DetectDevice16"));
  if (detect == nullptr) {
    std::printf("no DetectDevice16\n");
    return 1;
  }
  char text[1024] = "(untouched)";
  DWORD code = 0xFFFFFFFFu;
  const BOOL result = detect(argv[1], argv[2], text, sizeof text, &code);
  std::printf("result %d code 0x%08lX text %s\n", result, static_cast<unsigned long>(code), text);
  FreeLibrary(probe16);
  return 0;
}
