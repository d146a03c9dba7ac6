// The "Wireless" class's installer registered from the INF before setup is asked to install a device.
#pragma once

#include <string>

namespace rxsetup {

// Setup calls the installer named by the class key's "Installer"; the first
// install of the class finds none yet. Writes it from the INF's [Strings]
// "ClassInstaller" when the class key has none. Empty on success, else a
// one-line reason.
std::string RegisterClassInstaller(const std::string& inf);

// HKLM\System\CurrentControlSet\Services\Class\Wireless
extern const char kWirelessClassKey[];

}  // namespace rxsetup
