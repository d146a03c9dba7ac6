// The detection bridge as the installers use it: PROBE16 loaded, its entry found, one detection run.
#include "support.h"

#include <winplat/module.h>

#include <cctype>
#include <cstdint>
#include <string>

namespace {

// No error box for a missing or broken library: the caller reports by result.
constexpr UINT kQuietErrorMode = SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX;

}  // namespace

HMODULE LoadLibraryQuietly(LPCSTR file_name) {
  const UINT previous = SetErrorMode(kQuietErrorMode);
  HMODULE module = LoadLibraryA(file_name);
  SetErrorMode(previous);
  // A handle of 32 or less is the 16-bit loader's failure; ours are never that small.
  if (reinterpret_cast<std::uintptr_t>(module) <= 32) return nullptr;
  return module;
}

FARPROC GetExport16(HMODULE module, LPCSTR name) {
  // 16-bit export names are kept in capitals and looked up without regard to
  // case: "DeviceClassInstall" finds DEVICECLASSINSTALL.
  if (FARPROC proc = GetProcAddress(module, name)) return proc;
  std::string upper = name != nullptr ? name : "";
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return upper.empty() ? nullptr : GetProcAddress(module, upper.c_str());
}

int LoadProbe(ProbeHandle* probe) {
  if (probe == nullptr) return 0;
  HMODULE module = LoadLibraryQuietly(kProbe16FileName);
  if (module == nullptr) return 0;
  auto entry = reinterpret_cast<DETECTDEVICE16PROC>(GetExport16(module, "DetectDevice16"));
  if (entry == nullptr) {
    FreeLibrary(module);
    return 0;
  }
  probe->probe16 = module;
  probe->detect = entry;
  return 1;
}

void UnloadProbe(ProbeHandle* probe) {
  if (probe == nullptr) return;
  if (probe->probe16 != nullptr) FreeLibrary(probe->probe16);
  probe->probe16 = nullptr;
  probe->detect = nullptr;
}

BOOL RunProbe(ProbeHandle* probe, LPCSTR port, LPSTR text, DWORD text_size, DWORD* code) {
  if (probe == nullptr || port == nullptr || text == nullptr || code == nullptr || text_size == 0 ||
      probe->detect == nullptr) {
    return 0;
  }
  return probe->detect(probe->device_module, port, text, text_size, code);
}
