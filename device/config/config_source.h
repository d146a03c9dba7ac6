// ConfigSource: the interface through which the device module reads its settings.
#pragma once

#include <winplat/types.h>

// Settings of one installed receiver. Load is called once, right after
// construction, on the client's thread; afterwards the object is read-only
// and may be read from any thread. Texts returned stay valid for the life of
// the object.
class ConfigSource {
 public:
  virtual ~ConfigSource() = default;

  // Fills the object from the registry for the device whose class key is
  // `class_key_name`; false when the device or its key cannot be found.
  virtual bool Load(const char* class_key_name) = 0;
  virtual const char* DriverDesc() const = 0;
  virtual DWORD CreatePacketLog() const { return 0; }
  virtual DWORD ReplayPacketLog() const { return 0; }
  virtual const char* PacketLogPath() const { return ""; }
  // The device's hardware key, relative to HKEY_LOCAL_MACHINE\ENUM.
  virtual const char* DeviceKey() const { return ""; }
  // Help file and window ("dir\\Corvane.hlp>HowTo"); null or empty: no help.
  virtual const char* HelpPath() const { return nullptr; }

 protected:
  ConfigSource() = default;
  ConfigSource(const ConfigSource&) = default;
  ConfigSource& operator=(const ConfigSource&) = default;
};
