// PROBE32: loads the device module the caller names, runs its detection and unloads it again.
#include <probe/probe32.h>

#include "thunk_table.h"

#include <winplat/base.h>
#include <winplat/module.h>

#include <climits>
#include <cstdint>

extern "C" {

__attribute__((visibility("default"))) probe::ThunkTable thk_ThunkData32 = probe::MakeThunkTable(&DetectDevice32);

}  // extern "C"

namespace {

using DetectDeviceFn = int (*)(const char* port);
using GetDeviceErrorStringFn = int (*)(DWORD code, char* buffer, int size);

// The original's loader gives error codes below 33 as handles; ours gives
// null on failure and never a handle of 32 or less, so one test covers both.
constexpr std::uintptr_t kHighestFailedHandle = 32;

// Checks this library's table and, when PROBE16 is loaded, that its table is
// one of ours. Called for every notification; FALSE fails the load.
BOOL ThunkConnect32(const probe::ThunkTable& own_table, LPCSTR peer_table_name, LPCSTR peer_name,
                    LPCSTR /*self_name*/, HINSTANCE /*instance*/, DWORD reason) {
  if (!probe::SignedTable(&own_table) || own_table.detect == nullptr) return FALSE;
  if (reason != DLL_PROCESS_ATTACH) return TRUE;
  const DWORD saved = GetLastError();
  HMODULE peer = GetModuleHandleA(peer_name);
  SetLastError(saved);
  // PROBE16 not (yet) loaded: it connects itself when it loads.
  if (peer == nullptr) return TRUE;
  return probe::SignedTable(reinterpret_cast<const probe::ThunkTable*>(GetProcAddress(peer, peer_table_name)));
}

}  // namespace

extern "C" {

__attribute__((visibility("default"))) BOOL DllMain(HINSTANCE instance, DWORD reason, LPVOID /*reserved*/) {
  return ThunkConnect32(thk_ThunkData32, "thk_ThunkData16", "PROBE16.DLL", "PROBE32.DLL", instance, reason);
}

__attribute__((visibility("default"))) BOOL WINAPI DetectDevice32(LPCSTR module, LPCSTR port, LPSTR text,
                                                                 DWORD text_size, LPDWORD code) {
  // 32-bit callers reach this without PROBE16's checks.
  if (module == nullptr || port == nullptr || text == nullptr || code == nullptr || text_size == 0) return FALSE;

  // A missing or broken module raises no system message.
  const UINT previous_mode = SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
  HMODULE device = LoadLibraryA(module);
  SetErrorMode(previous_mode);
  if (reinterpret_cast<std::uintptr_t>(device) <= kHighestFailedHandle) return FALSE;

  const auto detect = reinterpret_cast<DetectDeviceFn>(GetProcAddress(device, "DetectDevice"));
  const auto error_string = reinterpret_cast<GetDeviceErrorStringFn>(GetProcAddress(device, "GetDeviceErrorString"));
  if (detect == nullptr || error_string == nullptr) {
    FreeLibrary(device);
    return FALSE;
  }
  DWORD result = 0;
  if (detect(port) == 0) {
    result = GetLastError();
    const int size = text_size > static_cast<DWORD>(INT_MAX) ? INT_MAX : static_cast<int>(text_size);
    error_string(result, text, size);
  }
  *code = result;
  FreeLibrary(device);
  return TRUE;
}

}  // extern "C"
