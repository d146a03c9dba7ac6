// Per-thread last error, kernel handles, thread-local storage and the version.
#pragma once

#include <winplat/errors.h>
#include <winplat/types.h>

// Everything declared from here on is exported from libwinplat.so (the rest is hidden).
#pragma GCC visibility push(default)

extern "C" {

// Last error: one value per thread, never shared.
DWORD GetLastError();
void SetLastError(DWORD code);

// Releases the table's reference to a kernel object. A stale, closed or
// never-issued handle fails with ERROR_INVALID_HANDLE and touches nothing.
BOOL CloseHandle(HANDLE handle);

// Thread-local storage. A fresh index reads as null on every thread;
// TlsFree forgets the values of all threads. Invalid indexes fail with
// ERROR_INVALID_PARAMETER. TlsGetValue sets the last error to 0 on success,
// so that a stored null can be told from a failure.
inline constexpr DWORD TLS_OUT_OF_INDEXES = 0xFFFFFFFFu;
DWORD TlsAlloc();
BOOL TlsFree(DWORD index);
LPVOID TlsGetValue(DWORD index);
BOOL TlsSetValue(DWORD index, LPVOID value);

// Version.
inline constexpr DWORD VER_PLATFORM_WIN32s = 0;
inline constexpr DWORD VER_PLATFORM_WIN32_WINDOWS = 1;
inline constexpr DWORD VER_PLATFORM_WIN32_NT = 2;

struct OSVERSIONINFOA {
  DWORD dwOSVersionInfoSize;
  DWORD dwMajorVersion;
  DWORD dwMinorVersion;
  DWORD dwBuildNumber;
  DWORD dwPlatformId;
  CHAR szCSDVersion[128];
};
using LPOSVERSIONINFOA = OSVERSIONINFOA*;

// Fails with ERROR_INSUFFICIENT_BUFFER unless dwOSVersionInfoSize is set to
// the record's size. Reports the 95 platform (4.0) unless the layer is set
// to report NT (4.0, platform 2): see winplat::SetReportedPlatform.
BOOL GetVersionExA(LPOSVERSIONINFOA info);

}  // extern "C"

namespace winplat {

enum class ReportedPlatform { Windows95, WindowsNT };

// Selects what GetVersionExA reports, process-wide. The default is
// Windows95; the environment variable WINPLAT_PLATFORM=NT selects NT at
// start-up, and tests may call this at any time.
void SetReportedPlatform(ReportedPlatform platform);
ReportedPlatform GetReportedPlatform();

}  // namespace winplat

#pragma GCC visibility pop
