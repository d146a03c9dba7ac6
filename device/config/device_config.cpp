// DeviceConfig: the receiver's port and power settings.
#include "config/device_config.h"

#include <cstring>
#include <string>

namespace recvdev {

bool DeviceConfig::ReadValues(HKEY key) {
  if (!ClassKeyConfig::ReadValues(key)) return false;
  if (!ReadText(key, "AttachedTo", m_port_name, kPortNameSize, false) && OnWindows95()) PortFromParent();
  ReadNumber(key, "SuspendSetting", m_suspend_setting);
  ReadNumber(key, "LowPowerSetting", m_low_power_setting);
  return true;
}

// A serial Plug and Play instance is named after the port it hangs on, with
// '&' for each backslash: instance A&B&C stands for ENUM\A\B\C.
void DeviceConfig::PortFromParent() {
  std::string instance = DeviceKey();
  std::size_t slash = instance.rfind('\\');
  if (slash != std::string::npos) instance.erase(0, slash + 1);
  for (char& c : instance) {
    if (c == '&') c = '\\';
  }
  HKEY port = nullptr;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, ("ENUM\\" + instance).c_str(), 0, KEY_READ, &port) != ERROR_SUCCESS) return;
  if (!ReadText(port, "PORTNAME", m_port_name, kPortNameSize, true)) m_port_name[0] = '\0';
  RegCloseKey(port);
}

}  // namespace recvdev
