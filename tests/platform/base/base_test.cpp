// Tests of the base area: last error, handles, thread-local storage, version.
#include <winplat/base.h>
#include <winplat/printable.h>

#include "base/errno_map.h"
#include "base/handle_table.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <thread>

namespace {

using winplat::HandleTable;
using winplat::KernelObject;
using winplat::ObjectKind;

// Tests the last error, handle table, thread-local storage, reported version and text helpers. Two
// fake kernel objects of different kinds stand in for real ones, and the event counts how often it
// is told that its handle closed. Many checks first set the last error to a known value, so that
// what they read afterwards comes from the call under test.
struct FakeEvent : KernelObject {
  static constexpr ObjectKind kKind = ObjectKind::Event;
  FakeEvent() : KernelObject(kKind) {}
  void OnHandleClosed() override { ++closed; }
  int closed = 0;
};

// A second kind, so that looking up an event's handle as a file can be seen to fail.
struct FakeFile : KernelObject {
  static constexpr ObjectKind kKind = ObjectKind::File;
  FakeFile() : KernelObject(kKind) {}
};

TEST(LastError, IsPerThread) {
  SetLastError(1234);
  DWORD other = 0;
  // The new thread must start at zero, and its 99 must not replace the 1234 here. Joining first
  // makes it sound to read what it wrote.
  std::thread([&] {
    other = GetLastError();
    SetLastError(99);
  }).join();
  EXPECT_EQ(other, 0u);
  EXPECT_EQ(GetLastError(), 1234u);
}

TEST(HandleTable, StaleWrongKindAndBogusHandlesFail) {
  auto& table = HandleTable::Instance();
  auto event = std::make_shared<FakeEvent>();
  HANDLE h = table.Insert(event);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(reinterpret_cast<std::uintptr_t>(h) % 4, 0u);
  EXPECT_EQ(table.LookupAs<FakeEvent>(h), event);

  SetLastError(0);
  EXPECT_EQ(table.LookupAs<FakeFile>(h), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);

  EXPECT_TRUE(CloseHandle(h));
  // The test's own shared pointer keeps the event alive after its handle is closed, so the count
  // can still be read.
  EXPECT_EQ(event->closed, 1);

  // The slot is reused with a new generation: the old handle stays dead.
  HANDLE again = table.Insert(std::make_shared<FakeFile>());
  // Besides the stale handle, null and INVALID_HANDLE_VALUE, this tries a value that is not a
  // multiple of 4 (0x12345) and one that is (0x7fff0000).
  for (HANDLE bad : {h, static_cast<HANDLE>(nullptr), INVALID_HANDLE_VALUE,
                     reinterpret_cast<HANDLE>(std::uintptr_t{0x12345}),
                     reinterpret_cast<HANDLE>(std::uintptr_t{0x7fff0000})}) {
    SetLastError(0);
    EXPECT_FALSE(CloseHandle(bad));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  }
  EXPECT_TRUE(CloseHandle(again));
  // Still one: closing the stale handle again did not reach the event.
  EXPECT_EQ(event->closed, 1);
}

TEST(Tls, FreshIndexesReadNullOnEveryThreadAndFreeForgetsValues) {
  DWORD index = TlsAlloc();
  ASSERT_NE(index, TLS_OUT_OF_INDEXES);
  int mine = 0;
  ASSERT_TRUE(TlsSetValue(index, &mine));
  // Starts non-null, so the null expected below must come from the other thread's read.
  void* seen_elsewhere = &mine;
  std::thread([&] { seen_elsewhere = TlsGetValue(index); }).join();
  EXPECT_EQ(seen_elsewhere, nullptr);
  // A successful TlsGetValue clears the last error, which lets a caller tell a stored null from a
  // failure; after TlsFree the null comes with an error code.
  SetLastError(77);
  EXPECT_EQ(TlsGetValue(index), &mine);
  EXPECT_EQ(GetLastError(), 0u);

  ASSERT_TRUE(TlsFree(index));
  SetLastError(0);
  EXPECT_EQ(TlsGetValue(index), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  EXPECT_FALSE(TlsFree(index));

  DWORD reused = TlsAlloc();
  ASSERT_EQ(reused, index);  // lowest free index comes back...
  EXPECT_EQ(TlsGetValue(reused), nullptr);  // ...without the old value
  TlsFree(reused);
  EXPECT_FALSE(TlsSetValue(5000, nullptr));
}

TEST(Version, Reports95ByDefaultAndNtWhenSet) {
  OSVERSIONINFOA info{};
  // The size field is still zero here, and the call is refused until the caller fills it in.
  EXPECT_FALSE(GetVersionExA(&info));
  EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
  info.dwOSVersionInfoSize = sizeof(info);
  ASSERT_TRUE(GetVersionExA(&info));
  EXPECT_EQ(info.dwPlatformId, VER_PLATFORM_WIN32_WINDOWS);
  winplat::SetReportedPlatform(winplat::ReportedPlatform::WindowsNT);
  ASSERT_TRUE(GetVersionExA(&info));
  EXPECT_EQ(info.dwPlatformId, VER_PLATFORM_WIN32_NT);
  // The setting outlasts this test, so the default is put back for those that follow.
  winplat::SetReportedPlatform(winplat::ReportedPlatform::Windows95);
}

TEST(ErrnoMap, CommonValues) {
  struct Case {
    int err;
    DWORD code;
  };
  // Zero maps to success, and a number with no mapping, such as 12345, to the general failure
  // code.
  for (Case c : {Case{ENOENT, ERROR_FILE_NOT_FOUND}, Case{EACCES, ERROR_ACCESS_DENIED},
                 Case{EBADF, ERROR_INVALID_HANDLE}, Case{ENOSPC, ERROR_DISK_FULL}, Case{0, ERROR_SUCCESS},
                 Case{12345, ERROR_GEN_FAILURE}}) {
    EXPECT_EQ(winplat::ErrorFromErrno(c.err), c.code) << c.err;
  }
}

// Backslashes pass through undoubled, and a two-byte UTF-8 letter becomes two escapes. The
// explicit length 5 keeps the null byte in the input, which a plain literal would lose.
TEST(Printable, KeepsPrintableAsciiAndEscapesEverythingElse) {
  const struct {
    std::string in;
    std::string out;
  } cases[] = {
      {"COM1 rfc2217://127.0.0.1:7000", "COM1 rfc2217://127.0.0.1:7000"},
      {"HKLM\\Software\\Recvdev", "HKLM\\Software\\Recvdev"},
      {"line\nbreak\r", "line\\x0abreak\\x0d"},
      {std::string("\x1b[2J\0", 5), "\\x1b[2J\\x00"},
      {"caf\xc3\xa9 \x7f", "caf\\xc3\\xa9 \\x7f"},
  };
  for (const auto& c : cases) EXPECT_EQ(winplat::Printable(c.in), c.out) << c.out;
}

TEST(SystemErrorText, WordsOfTheCodeOrItsNumber) {
  EXPECT_EQ(winplat::SystemErrorText(ERROR_FILE_NOT_FOUND), "No such file or directory");
  EXPECT_EQ(winplat::SystemErrorText(ERROR_ACCESS_DENIED), "Permission denied");
  EXPECT_EQ(winplat::SystemErrorText(ERROR_SHARING_VIOLATION), "in use by another process");
  EXPECT_EQ(winplat::SystemErrorText(1234), "system error 1234");
}

}  // namespace
