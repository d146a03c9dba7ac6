// ConfigSource: the interface through which the device module reads its settings.
#pragma once

#include <winplat/types.h>

namespace recvdev {

// Settings of one installed receiver. Load is called once, right after
// construction, on the client's thread; afterwards the object is read-only
// and may be read from any thread. Texts returned stay valid for the life of
// the object. A value missing from the registry reads as its default: 0 for
// the numbers, the empty text for DriverDesc, PortName and DeviceKey, the
// file beside the client program for PacketLogPath, no help for HelpPath.
class ConfigSource {
 public:
  virtual ~ConfigSource() = default;

  // Fills the object from the registry for the device whose class key is
  // `class_key_name`; false when the device or its key cannot be found.
  virtual bool Load(const char* class_key_name) = 0;
  virtual const char* DriverDesc() const = 0;
  virtual DWORD CreatePacketLog() const = 0;
  virtual DWORD ReplayPacketLog() const = 0;
  virtual const char* PacketLogPath() const = 0;
  // The device's hardware key, relative to HKEY_LOCAL_MACHINE\ENUM.
  virtual const char* DeviceKey() const = 0;
  // Help file and window ("dir\\Corvane.hlp>HowTo"); null or empty: no help.
  virtual const char* HelpPath() const = 0;
  virtual DWORD UseBinInitFile() const = 0;
  virtual DWORD AllowReset() const = 0;
  // COM port name such as "COM2"; empty when none was found.
  virtual const char* PortName() const = 0;
  virtual DWORD SuspendSetting() const = 0;

 protected:
  ConfigSource() = default;
  ConfigSource(const ConfigSource&) = default;
  ConfigSource& operator=(const ConfigSource&) = default;
};

}  // namespace recvdev
