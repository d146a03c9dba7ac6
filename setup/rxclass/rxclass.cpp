// RXCLASS, the "Wireless" class installer: every request goes to the per-device installer its INF names.
#include "support.h"

#include <winplat/module.h>
#include <winplat/setup.h>

#include <cstdint>

namespace {

// The per-device installer's entry has the class installer's arguments and result.
using DeviceClassInstallProc = SETUP_CLASS_INSTALLER;

constexpr int kPathSize = 260;

// Loaded once, by the first request whose record leads to a loadable
// installer, and kept until the library goes.
HMODULE g_installer = nullptr;
DeviceClassInstallProc g_device_class_install = nullptr;
char g_inf_path[kPathSize];
char g_installer_name[kPathSize];

bool InstallerLoaded() { return reinterpret_cast<std::uintptr_t>(g_installer) > 32; }

}  // namespace

int LoadDeviceInstaller(LPCSTR file_name) {
  HMODULE module = LoadLibraryQuietly(file_name);
  if (module == nullptr) return 0;
  auto entry = reinterpret_cast<DeviceClassInstallProc>(GetExport16(module, "DeviceClassInstall"));
  if (entry == nullptr) {
    FreeLibrary(module);
    return 0;
  }
  g_installer = module;
  g_device_class_install = entry;
  return 1;
}

void FreeDeviceInstaller() {
  if (g_installer != nullptr) FreeLibrary(g_installer);
  g_installer = nullptr;
  g_device_class_install = nullptr;
}

// The library's exports; everything else in it is hidden.
#pragma GCC visibility push(default)
extern "C" {

RETERR CLASSINSTALL(WORD request, DEVICE_INFO* record) {
  if (!InstallerLoaded()) {
    // Until an installer is found, setup does its default action.
    if (!GetInfPath(record, g_inf_path, kPathSize)) return SETUP_ERR_DO_DEFAULT;
    if (!GetInfString(g_inf_path, "Strings", "Installer", g_installer_name, kPathSize)) return SETUP_ERR_DO_DEFAULT;
    if (!LoadDeviceInstaller(g_installer_name)) return SETUP_ERR_DO_DEFAULT;
  }
  return g_device_class_install(request, record);
}

int WEP(int /*exit_type*/) {
  FreeDeviceInstaller();
  return 1;
}

// The library's exit: the 16-bit WEP's place in a shared library's unload.
BOOL DllMain(HINSTANCE /*module*/, DWORD reason, LPVOID /*reserved*/) {
  if (reason == DLL_PROCESS_DETACH) WEP(0);
  return TRUE;
}

}  // extern "C"
#pragma GCC visibility pop
