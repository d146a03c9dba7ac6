// DeviceConfig: the class key's settings plus the receiver's port and power settings.
#pragma once

#include "config/class_key_config.h"

namespace recvdev {

inline constexpr DWORD kPortNameSize = 9;

class DeviceConfig : public ClassKeyConfig {
 public:
  explicit DeviceConfig(HINSTANCE module = nullptr) : ClassKeyConfig(module) {}

  // The class key's values, then "AttachedTo" (on 95, when it cannot be
  // taken, the "PORTNAME" of the port the device hangs on), "SuspendSetting"
  // and "LowPowerSetting".
  bool ReadValues(HKEY key) override;

  const char* PortName() const override { return m_port_name; }
  DWORD SuspendSetting() const override { return m_suspend_setting; }
  // Read and kept; nothing in the device module acts on it.
  DWORD LowPowerSetting() const { return m_low_power_setting; }

 private:
  void PortFromParent();

  char m_port_name[kPortNameSize] = {};
  DWORD m_suspend_setting = 0;
  DWORD m_low_power_setting = 0;
};

}  // namespace recvdev
