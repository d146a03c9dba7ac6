// Tests of CreateFileA's modes, the handle calls, their errors and the device-name hook.
#include <winplat/base.h>
#include <winplat/file.h>
#include <winplat/sync.h>

#include "file/file_system.h"
#include "temp_dir.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <string>

namespace {

using recvdev_test::ReadAll;
using recvdev_test::TempDir;
using recvdev_test::WriteAll;

// Checks the file calls against a temporary directory, looking at the return value, the last error
// and what is left on disk. Most tests open through this helper, which fixes the security,
// attribute and template arguments, and read the file back after closing it to see what was really
// written. One test swaps the table of system calls for one that fails on demand, and the last
// replaces the hook that receives device names. The last error is shared by all calls of a thread,
// so each check of it must come straight after the call it belongs to.
HANDLE Open(const std::string& path, DWORD access, DWORD share, DWORD creation) {
  return CreateFileA(path.c_str(), access, share, nullptr, creation, FILE_ATTRIBUTE_NORMAL, nullptr);
}

struct DispositionCase {
  DWORD creation;
  bool exists;
  bool opens;
  // Checked after successful opens too, because two of the modes report through it whether the
  // file was already there.
  DWORD last_error;
  const char* content_after;  // null: file must not exist
};

TEST(CreateFile, DispositionsOnExistingAndMissingFiles) {
  // CREATE_ALWAYS and OPEN_ALWAYS both succeed on an existing file and still set
  // ERROR_ALREADY_EXISTS. They differ in the content: the first leaves the file empty, the second
  // keeps "old".
  const DispositionCase cases[] = {
      {CREATE_NEW, false, true, NO_ERROR, ""},
      {CREATE_NEW, true, false, ERROR_FILE_EXISTS, "old"},
      {CREATE_ALWAYS, false, true, NO_ERROR, ""},
      {CREATE_ALWAYS, true, true, ERROR_ALREADY_EXISTS, ""},
      {OPEN_EXISTING, false, false, ERROR_FILE_NOT_FOUND, nullptr},
      {OPEN_EXISTING, true, true, NO_ERROR, "old"},
      {OPEN_ALWAYS, false, true, NO_ERROR, ""},
      {OPEN_ALWAYS, true, true, ERROR_ALREADY_EXISTS, "old"},
      {TRUNCATE_EXISTING, false, false, ERROR_FILE_NOT_FOUND, nullptr},
      {TRUNCATE_EXISTING, true, true, NO_ERROR, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "creation " << c.creation << (c.exists ? " existing" : " missing"));
    TempDir dir;
    const std::string path = dir.Path("f.bin");
    if (c.exists) WriteAll(path, "old");
    // A value no case expects. It shows that a plain success sets NO_ERROR and does not just leave
    // the old value in place.
    SetLastError(12345);
    HANDLE h = Open(path, GENERIC_READ | GENERIC_WRITE, 0, c.creation);
    EXPECT_EQ(h != INVALID_HANDLE_VALUE, c.opens);
    EXPECT_EQ(GetLastError(), c.last_error);
    if (h != INVALID_HANDLE_VALUE) {
      EXPECT_TRUE(CloseHandle(h));
    }
    // Null and "" mean different things: null demands that no file was created, while "" demands
    // one that exists and is empty.
    if (c.content_after == nullptr) {
      EXPECT_FALSE(std::filesystem::exists(path));
    } else {
      EXPECT_EQ(ReadAll(path), c.content_after);
    }
  }
}

TEST(CreateFile, ErrorsNameTheFailure) {
  TempDir dir;
  std::filesystem::create_directory(dir.Path("sub"));
  // The creation modes run from 1 to 5, so 0 and 6 fall just outside on either side.
  // TRUNCATE_EXISTING is a valid mode, but it needs GENERIC_WRITE, so with read access alone it is
  // refused as a bad parameter.
  struct {
    std::string path;
    DWORD access;
    DWORD creation;
    DWORD error;
  } cases[] = {
      {dir.Path("missing"), GENERIC_READ, OPEN_EXISTING, ERROR_FILE_NOT_FOUND},
      {dir.Path("nodir/file"), GENERIC_READ, OPEN_EXISTING, ERROR_PATH_NOT_FOUND},
      {dir.Path("nodir/file"), GENERIC_WRITE, CREATE_ALWAYS, ERROR_PATH_NOT_FOUND},
      {dir.Path("sub"), GENERIC_READ, OPEN_EXISTING, ERROR_ACCESS_DENIED},
      {dir.Path("sub"), GENERIC_WRITE, OPEN_EXISTING, ERROR_ACCESS_DENIED},
      {dir.Path("x"), GENERIC_READ, 0, ERROR_INVALID_PARAMETER},
      {dir.Path("x"), GENERIC_READ, 6, ERROR_INVALID_PARAMETER},
      {dir.Path("x"), GENERIC_READ, TRUNCATE_EXISTING, ERROR_INVALID_PARAMETER},
      {"", GENERIC_READ, OPEN_EXISTING, ERROR_PATH_NOT_FOUND},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path + " creation " + std::to_string(c.creation));
    EXPECT_EQ(Open(c.path, c.access, 0, c.creation), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), c.error);
  }
  // The three refused calls on "x" must fail before touching the disk and leave no file behind.
  EXPECT_FALSE(std::filesystem::exists(dir.Path("x")));
}

TEST(CreateFile, BackslashesSeparateDirectories) {
  TempDir dir;
  std::filesystem::create_directory(dir.Path("sub"));
  // To a POSIX file system a backslash is an ordinary character in a name. Reading the file back
  // as "sub/log.txt" proves that it was taken as a separator and did not end up in the file's
  // name.
  std::string path = dir.Path("sub\\log.txt");
  HANDLE h = Open(path, GENERIC_WRITE, 0, CREATE_ALWAYS);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  DWORD written = 0;
  EXPECT_TRUE(WriteFile(h, "ab", 2, &written, nullptr));
  CloseHandle(h);
  EXPECT_EQ(ReadAll(dir.Path("sub/log.txt")), "ab");
  EXPECT_TRUE(DeleteFileA(path.c_str()));
  EXPECT_FALSE(std::filesystem::exists(dir.Path("sub/log.txt")));
  EXPECT_FALSE(DeleteFileA(path.c_str()));
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
}

TEST(FileHandle, ReadWriteSeekSizeAndEnd) {
  TempDir dir;
  const std::string path = dir.Path("data");
  HANDLE h = Open(path, GENERIC_READ | GENERIC_WRITE, 0, CREATE_ALWAYS);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  DWORD n = 0;
  ASSERT_TRUE(WriteFile(h, "0123456789", 10, &n, nullptr));
  EXPECT_EQ(n, 10u);
  EXPECT_EQ(GetFileSize(h, nullptr), 10u);

  // The three origins in turn: 2 from the start, then 2 + 3 = 5 from the current position, then 10
  // - 4 = 6 from the end. The read of 16 bytes that follows gets only the four left, "6789".
  EXPECT_EQ(SetFilePointer(h, 2, nullptr, FILE_BEGIN), 2u);
  EXPECT_EQ(SetFilePointer(h, 3, nullptr, FILE_CURRENT), 5u);
  EXPECT_EQ(SetFilePointer(h, -4, nullptr, FILE_END), 6u);
  char buffer[16] = {};
  ASSERT_TRUE(ReadFile(h, buffer, sizeof buffer, &n, nullptr));
  EXPECT_EQ(std::string(buffer, n), "6789");
  ASSERT_TRUE(ReadFile(h, buffer, sizeof buffer, &n, nullptr));
  EXPECT_EQ(n, 0u) << "end of file is a successful read of nothing";

  // SetEndOfFile cuts or extends the file to the current pointer. At 4 it drops "456789"; at 8 it
  // grows the file again, and the four new bytes must be zeros, not the old digits.
  EXPECT_EQ(SetFilePointer(h, 4, nullptr, FILE_BEGIN), 4u);
  ASSERT_TRUE(SetEndOfFile(h));
  EXPECT_EQ(GetFileSize(h, nullptr), 4u);
  EXPECT_EQ(SetFilePointer(h, 8, nullptr, FILE_BEGIN), 8u);
  ASSERT_TRUE(SetEndOfFile(h));
  EXPECT_TRUE(FlushFileBuffers(h));
  EXPECT_TRUE(CloseHandle(h));
  // The length is given because a string built from the literal alone would stop at the first zero
  // byte.
  EXPECT_EQ(ReadAll(path), std::string("0123\0\0\0\0", 8));
}

TEST(FileHandle, SetFilePointerLimitsAndHighPart) {
  TempDir dir;
  HANDLE h = Open(dir.Path("sparse"), GENERIC_READ | GENERIC_WRITE, 0, CREATE_ALWAYS);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  EXPECT_EQ(SetFilePointer(h, 5, nullptr, FILE_BEGIN), 5u);

  // The pointer is at 5, so moving by -6 would land at -1. Moving by 0 from the current position,
  // as below, reads the pointer without changing it.
  EXPECT_EQ(SetFilePointer(h, -6, nullptr, FILE_CURRENT), INVALID_SET_FILE_POINTER);
  EXPECT_EQ(GetLastError(), ERROR_NEGATIVE_SEEK);
  EXPECT_EQ(SetFilePointer(h, 0, nullptr, FILE_CURRENT), 5u) << "a failed seek leaves the pointer";
  EXPECT_EQ(SetFilePointer(h, 0, nullptr, 7), INVALID_SET_FILE_POINTER);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);

  // 0x1'0000'0010 needs the high part; without it the position does not fit.
  LONG high = 1;
  // The high part goes in as 1 and comes back as the upper half of the new position, while the
  // return value is only the lower half, 0x10.
  EXPECT_EQ(SetFilePointer(h, 0x10, &high, FILE_BEGIN), 0x10u);
  EXPECT_EQ(high, 1);
  // Moving by 0 would leave the pointer at 0x1'0000'0010, which 32 bits can't hold. With no place
  // for the high part the call fails and does not return a cut-off value.
  EXPECT_EQ(SetFilePointer(h, 0, nullptr, FILE_CURRENT), INVALID_SET_FILE_POINTER);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);

  // A real position whose low half reads like the failure value.
  high = 0;
  SetLastError(77);
  // As a LONG this is -1, but with a high part of 0 the pair means position 4294967295. The return
  // value equals the failure code, so only the last error tells them apart; the 77 set before
  // shows that success really clears it.
  EXPECT_EQ(SetFilePointer(h, static_cast<LONG>(0xFFFFFFFFu), &high, FILE_BEGIN), INVALID_SET_FILE_POINTER);
  EXPECT_EQ(GetLastError(), NO_ERROR);
  EXPECT_EQ(high, 0);
  CloseHandle(h);
}

TEST(FileHandle, AccessAndHandleChecks) {
  TempDir dir;
  const std::string path = dir.Path("f");
  WriteAll(path, "abc");
  // Both opens share reading and writing; without that the second handle on the same file could be
  // refused.
  HANDLE reader = Open(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_EXISTING);
  HANDLE writer = Open(path, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_EXISTING);
  ASSERT_NE(reader, INVALID_HANDLE_VALUE);
  ASSERT_NE(writer, INVALID_HANDLE_VALUE);
  char buffer[4];
  DWORD n = 99;
  EXPECT_FALSE(WriteFile(reader, "x", 1, &n, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  // It was 99 before the call, so a refused write must set the count to zero.
  EXPECT_EQ(n, 0u);
  EXPECT_FALSE(FlushFileBuffers(reader));
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  EXPECT_FALSE(SetEndOfFile(reader));
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  EXPECT_FALSE(ReadFile(writer, buffer, 1, &n, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  // Neither handle was opened with FILE_FLAG_OVERLAPPED, so a transfer that passes an OVERLAPPED
  // is refused, even with a valid offset.
  OVERLAPPED at_offset{};
  at_offset.Offset = 1;
  EXPECT_FALSE(ReadFile(reader, buffer, 1, &n, &at_offset));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  EXPECT_FALSE(WriteFile(writer, "x", 1, &n, &at_offset));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  // No buffer for a non-empty transfer; an empty one needs none.
  EXPECT_FALSE(ReadFile(reader, nullptr, 1, &n, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_NOACCESS);
  EXPECT_FALSE(WriteFile(writer, nullptr, 1, &n, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_NOACCESS);
  EXPECT_TRUE(ReadFile(reader, nullptr, 0, &n, nullptr));
  EXPECT_EQ(n, 0u);
  EXPECT_TRUE(WriteFile(writer, nullptr, 0, &n, nullptr));
  EXPECT_EQ(n, 0u);

  // An event is a live handle of the wrong kind, so the file calls have to check what a handle
  // refers to and not only that it exists.
  HANDLE event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  ASSERT_NE(event, nullptr);
  const HANDLE bad[] = {event, INVALID_HANDLE_VALUE, nullptr, reinterpret_cast<HANDLE>(0x7ff0)};
  for (HANDLE h : bad) {
    EXPECT_FALSE(ReadFile(h, buffer, 1, &n, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    EXPECT_FALSE(WriteFile(h, "x", 1, &n, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    EXPECT_EQ(SetFilePointer(h, 0, nullptr, FILE_BEGIN), INVALID_SET_FILE_POINTER);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    EXPECT_EQ(GetFileSize(h, nullptr), INVALID_FILE_SIZE);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  }
  CloseHandle(event);
  CloseHandle(reader);
  CloseHandle(writer);
  // Uses the value of the handle just closed, which must no longer reach the file.
  EXPECT_FALSE(ReadFile(reader, buffer, 1, &n, nullptr)) << "a closed handle is stale";
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  // None of the refused writes, nor the empty one, may have changed the file.
  EXPECT_EQ(ReadAll(path), "abc");
}

// System calls with faults injected through the file area's seam.
struct FaultyWrites {
  // Counts from zero since the last Reset, so fail_on_call is an index: 2 lets two calls through
  // and fails the third, and -1 matches none.
  static inline int calls = 0;
  static inline int fail_on_call = -1;  // this call fails with `error`
  static inline int error = 0;
  static inline size_t max_chunk = 0;  // 0: no cap; else a short write of at most this many bytes

  static void Reset(int fail_on, int err, size_t chunk) {
    calls = 0;
    fail_on_call = fail_on;
    error = err;
    max_chunk = chunk;
  }
  static ssize_t Write(int fd, const void* buffer, size_t count) {
    if (calls++ == fail_on_call) {
      errno = error;
      return -1;
    }
    // Passing on a smaller count makes the real system call write fewer bytes than asked, and the
    // caller sees an ordinary short write.
    if (max_chunk != 0 && count > max_chunk) count = max_chunk;
    return winplat::SystemFileSystemOps().write(fd, buffer, count);
  }
  // Read and Fsync fail on each call, whatever Reset was given; only writes can be scripted.
  static ssize_t Read(int, void*, size_t) {
    errno = EIO;
    return -1;
  }
  static int Fsync(int) {
    errno = EIO;
    return -1;
  }
};

TEST(FileHandle, InjectedFaultsAreReportedNeverSwallowed) {
  TempDir dir;
  const std::string path = dir.Path("faults");
  // Starts from the real table, so operations not replaced below, such as opening the file, still
  // reach the system.
  winplat::FileSystemOps ops = winplat::SystemFileSystemOps();
  ops.write = FaultyWrites::Write;
  ops.read = FaultyWrites::Read;
  ops.fsync = FaultyWrites::Fsync;
  winplat::ScopedFileSystemOps scoped(ops);

  HANDLE h = Open(path, GENERIC_READ | GENERIC_WRITE, 0, CREATE_ALWAYS);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  DWORD n = 0;

  // Short writes of the system are continued until every byte is out.
  FaultyWrites::Reset(-1, 0, 3);
  ASSERT_TRUE(WriteFile(h, "0123456789", 10, &n, nullptr));
  EXPECT_EQ(n, 10u);
  // Ten bytes in chunks of at most three take four calls: 3 + 3 + 3 + 1.
  EXPECT_EQ(FaultyWrites::calls, 4);

  // A full disk after two chunks: failure, with the bytes that got out.
  FaultyWrites::Reset(2, ENOSPC, 3);
  EXPECT_FALSE(WriteFile(h, "abcdefghij", 10, &n, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_DISK_FULL);
  // Calls 0 and 1 put out "abc" and "def" and call 2 fails, so the count is 6 even though
  // WriteFile reports failure.
  EXPECT_EQ(n, 6u);

  // A write that moves nothing without an error is a full disk, not success.
  FaultyWrites::Reset(-1, 0, 0);
  winplat::FileSystemOps zero = ops;
  zero.write = [](int, const void*, size_t) -> ssize_t { return 0; };
  {
    // Replaces the table for this block only. When it ends, the FaultyWrites functions are back in
    // force for the checks below.
    winplat::ScopedFileSystemOps nothing_moves(zero);
    EXPECT_FALSE(WriteFile(h, "z", 1, &n, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_DISK_FULL);
  }

  // Fails the very first call. EIO has to come out as ERROR_GEN_FAILURE from writing, reading and
  // flushing alike.
  FaultyWrites::Reset(0, EIO, 0);
  EXPECT_FALSE(WriteFile(h, "x", 1, &n, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_GEN_FAILURE);
  EXPECT_FALSE(ReadFile(h, &n, 1, &n, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_GEN_FAILURE);
  EXPECT_FALSE(FlushFileBuffers(h));
  EXPECT_EQ(GetLastError(), ERROR_GEN_FAILURE);
  CloseHandle(h);
  // The ten digits of the first write, then the six letters that got out before the disk was full.
  // The later failed writes added nothing.
  EXPECT_EQ(ReadAll(path), "0123456789abcdef");
}

// The device hook: records what CreateFileA handed over.
struct HookRecord {
  // The hook is a plain function pointer with no room for an object, so what it saw is kept in
  // static members.
  static inline std::string name;
  static inline DWORD access = 0, share = 0, creation = 0, flags = 0;
  static HANDLE Open(LPCSTR n, DWORD a, DWORD s, DWORD c, DWORD f) {
    name = n;
    access = a;
    share = s;
    creation = c;
    flags = f;
    // Sets an error of its own so that the test can tell whether CreateFileA passes it on or
    // overwrites it.
    SetLastError(ERROR_ACCESS_DENIED);
    return INVALID_HANDLE_VALUE;
  }
};

TEST(CreateFile, DeviceNamesGoToTheHook) {
  struct {
    const char* name;
    bool device;
  } names[] = {
      {"COM1", true},      {"com3", true},     {"\\\\.\\COM10", true}, {"Com255", true},
      {"COM0", false},     {"COM256", false},  {"COM", false},        {"COM1x", false},
      {"COM01", false},    {"xCOM1", false},   {"LPT1", false},       {"/dev/ttyS0", false},
      {"\\\\.\\", false},  {"COM1000", false},
  };
  for (const auto& n : names) EXPECT_EQ(winplat::IsDeviceName(n.name), n.device) << n.name;

  // Removes the hook and keeps the old one to put back at the end. With no hook a port name must
  // fail as not found and must not be opened as a file called COM1.
  winplat::DeviceOpenHook previous = winplat::SetDeviceOpenHook(nullptr);
  EXPECT_EQ(CreateFileA("COM1", GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);

  winplat::SetDeviceOpenHook(HookRecord::Open);
  EXPECT_EQ(CreateFileA("\\\\.\\COM10", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                        FILE_FLAG_OVERLAPPED | FILE_ATTRIBUTE_NORMAL, nullptr),
            INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  // The hook gets the name with its prefix still on, so removing it is the hook's task.
  EXPECT_EQ(HookRecord::name, "\\\\.\\COM10");
  EXPECT_EQ(HookRecord::access, GENERIC_READ | GENERIC_WRITE);
  EXPECT_EQ(HookRecord::share, 0u);
  EXPECT_EQ(HookRecord::creation, OPEN_EXISTING);
  EXPECT_EQ(HookRecord::flags, FILE_FLAG_OVERLAPPED | FILE_ATTRIBUTE_NORMAL);
  // Setting a hook returns the one it replaces, so this line restores the earlier hook and also
  // checks that ours was still installed.
  EXPECT_EQ(winplat::SetDeviceOpenHook(previous), &HookRecord::Open);
}

}  // namespace
