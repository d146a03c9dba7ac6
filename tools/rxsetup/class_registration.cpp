// The "Wireless" class's installer registered from the INF before setup is asked to install a device.
#include "class_registration.h"

#include "support.h"

#include <winplat/printable.h>
#include <winplat/registry.h>

#include <cstring>

namespace rxsetup {

const char kWirelessClassKey[] = "System\\CurrentControlSet\\Services\\Class\\Wireless";

std::string RegisterClassInstaller(const std::string& inf) {
  HKEY key = nullptr;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kWirelessClassKey, 0, KEY_READ, &key) == ERROR_SUCCESS) {
    const bool has_installer = RegQueryValueExA(key, "Installer", nullptr, nullptr, nullptr, nullptr) == ERROR_SUCCESS;
    RegCloseKey(key);
    if (has_installer) return {};
  }
  char installer[260] = {};
  if (!GetInfString(inf.c_str(), "Strings", "ClassInstaller", installer, sizeof installer)) {
    return winplat::Printable(inf) + ": no ClassInstaller in [Strings]";
  }
  LONG error = RegCreateKeyExA(HKEY_LOCAL_MACHINE, kWirelessClassKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                               nullptr);
  if (error == ERROR_SUCCESS) {
    error = RegSetValueExA(key, "Installer", 0, REG_SZ, reinterpret_cast<const BYTE*>(installer),
                           static_cast<DWORD>(std::strlen(installer) + 1));
    RegCloseKey(key);
  }
  if (error != ERROR_SUCCESS) return "cannot register the class installer (registry error " + std::to_string(error) + ")";
  return {};
}

}  // namespace rxsetup
