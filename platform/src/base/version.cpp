// GetVersionExA and the reported platform.
#include <winplat/base.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <strings.h>

namespace winplat {
namespace {

// Only the value NT, in upper or lower case, selects WindowsNT; an unset variable or other text
// gives Windows95.
ReportedPlatform InitialPlatform() {
  const char* value = std::getenv("WINPLAT_PLATFORM");
  return (value != nullptr && strcasecmp(value, "NT") == 0) ? ReportedPlatform::WindowsNT
                                                             : ReportedPlatform::Windows95;
}

std::atomic<ReportedPlatform>& Current() {
  // The environment is read once, on the first call of either accessor below. A later change to
  // the variable has no effect, but SetReportedPlatform can still replace the value.
  static std::atomic<ReportedPlatform> platform{InitialPlatform()};
  return platform;
}

}  // namespace

void SetReportedPlatform(ReportedPlatform platform) { Current().store(platform); }
ReportedPlatform GetReportedPlatform() { return Current().load(); }

}  // namespace winplat

extern "C" BOOL GetVersionExA(LPOSVERSIONINFOA info) {
  // The caller must set dwOSVersionInfoSize before the call; on a mismatch the record is left as
  // it was.
  if (info == nullptr || info->dwOSVersionInfoSize != sizeof(OSVERSIONINFOA)) {
    SetLastError(info == nullptr ? ERROR_INVALID_PARAMETER : ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  bool nt = winplat::GetReportedPlatform() == winplat::ReportedPlatform::WindowsNT;
  info->dwMajorVersion = 4;
  info->dwMinorVersion = 0;
  info->dwBuildNumber = nt ? 1381 : 950;
  info->dwPlatformId = nt ? VER_PLATFORM_WIN32_NT : VER_PLATFORM_WIN32_WINDOWS;
  std::memset(info->szCSDVersion, 0, sizeof(info->szCSDVersion));
  return TRUE;
}
