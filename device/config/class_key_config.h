// ClassKeyConfig: the settings kept in the device's class key, and how the key is found.
#pragma once

#include "config/config_source.h"

#include <winplat/registry.h>

namespace recvdev {

// Field widths in bytes, terminator included.
inline constexpr DWORD kPacketLogPathSize = 280;
inline constexpr DWORD kDriverDescSize = 64;
inline constexpr DWORD kDeviceKeySize = 201;
// The longest help path that can be built: a 260-character directory,
// "\\Corvane.hlp>HowTo" and the terminator.
inline constexpr DWORD kHelpPathSize = 260 + 18 + 1;
inline constexpr DWORD kHelpPathValueSize = 260;
inline constexpr DWORD kDriverValueSize = 128;

class ClassKeyConfig : public ConfigSource {
 public:
  // `module` is the library whose string 0 names the default packet log
  // (recvdev); null means the library this code is linked into.
  explicit ClassKeyConfig(HINSTANCE module = nullptr);
  ClassKeyConfig(const ClassKeyConfig&) = delete;
  ClassKeyConfig& operator=(const ClassKeyConfig&) = delete;

  // On the 95 platform the class key must be named by the "DRIVER" value of
  // an ENUM instance ("Regenum Failure" is shown when the ENUM walk hits a
  // registry error); on NT there is no such search. Then the defaults are
  // preset and ReadValues reads the class key below
  // System\CurrentControlSet\Services\Class (95) or ...\Services (NT).
  bool Load(const char* class_key_name) override;
  const char* DriverDesc() const override { return m_driver_desc; }
  DWORD CreatePacketLog() const override { return m_create_packet_log; }
  DWORD ReplayPacketLog() const override { return m_replay_packet_log; }
  const char* PacketLogPath() const override { return m_packet_log_path; }
  const char* DeviceKey() const override { return m_device_key; }
  const char* HelpPath() const override { return m_help_path; }

  DWORD UseBinInitFile() const override { return m_use_bin_init_file; }
  DWORD AllowReset() const override { return m_allow_reset; }
  // Reads the class key's values into the fields; a missing value keeps its
  // default. `key` stays open and belongs to the caller.
  virtual bool ReadValues(HKEY key);

 protected:
  // Whether Load found the 95 platform (the ENUM branch exists there only).
  bool OnWindows95() const { return m_windows95; }

  // A text value into a field of `size` bytes: taken only if it fits with
  // its terminator (and, for `require_string`, only if it is REG_SZ); the
  // field is left as it was otherwise.
  static bool ReadText(HKEY key, const char* name, char* field, DWORD size, bool require_string);
  // A number: up to four bytes, any type, into a field that starts at 0.
  static void ReadNumber(HKEY key, const char* name, DWORD& field);

 private:
  bool FindDeviceKey(const char* class_key_name);
  void PresetDefaults();

  HINSTANCE m_module;
  bool m_windows95 = false;
  DWORD m_create_packet_log = 0;
  DWORD m_replay_packet_log = 0;
  char m_packet_log_path[kPacketLogPathSize] = {};
  char m_driver_desc[kDriverDescSize] = {};
  char m_device_key[kDeviceKeySize] = {};
  char m_help_path[kHelpPathSize] = {};
  DWORD m_use_bin_init_file = 0;
  DWORD m_allow_reset = 0;
};

}  // namespace recvdev
