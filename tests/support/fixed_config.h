// FixedConfig: a device configuration whose settings are plain fields, for tests and benchmarks.
#pragma once

#include "config/config_source.h"

#include <string>

namespace recvdev {

// Every setting starts as the registry's default for a missing value; a
// test sets the fields it needs before the configuration is read.
class FixedConfig : public ConfigSource {
 public:
  bool Load(const char*) override { return true; }
  const char* DriverDesc() const override { return driver_desc.c_str(); }
  DWORD CreatePacketLog() const override { return create_packet_log; }
  DWORD ReplayPacketLog() const override { return replay_packet_log; }
  const char* PacketLogPath() const override { return packet_log_path.c_str(); }
  const char* DeviceKey() const override { return device_key.c_str(); }
  const char* HelpPath() const override { return help_path; }
  DWORD UseBinInitFile() const override { return use_bin_init_file; }
  DWORD AllowReset() const override { return allow_reset; }
  const char* PortName() const override { return port_name.c_str(); }
  DWORD SuspendSetting() const override { return suspend_setting; }

  std::string driver_desc = "test receiver";
  DWORD create_packet_log = 0;
  DWORD replay_packet_log = 0;
  std::string packet_log_path;
  std::string device_key;
  const char* help_path = nullptr;
  DWORD use_bin_init_file = 0;
  DWORD allow_reset = 0;
  std::string port_name;
  DWORD suspend_setting = 0;
};

}  // namespace recvdev
