// ContextServices: what the parts of a device context ask of it: log, settings, device, packets, status, serial number.
#pragma once

#include <recvdev/recvdev.h>
#include <winplat/types.h>

namespace recvdev {

class ConfigSource;
class DebugLog;
class PacketSink;
class ReceiverDevice;
class StatusSink;

// Implemented by the DeviceContext (and by test fixtures). Components hold
// it from Attach on; every object it returns lives as long as the context.
// Log, Config, Device, Packets and Status are read on the context's and the
// packet thread; the callback and the serial number are plain values.
class ContextServices {
 public:
  virtual DebugLog& Log() = 0;
  // Null until the settings are loaded.
  virtual const ConfigSource* Config() const = 0;
  // Null when no device is attached.
  virtual ReceiverDevice* Device() const = 0;
  virtual PacketSink& Packets() = 0;
  virtual StatusSink& Status() = 0;
  // Tells the notify window that a message was queued (WM_USER, 0, 0).
  virtual void NotifyMessageQueued() = 0;

  virtual DWORD SerialNumber() const = 0;
  virtual void SetSerialNumber(DWORD serial_number) = 0;
  virtual WirelessCallback Callback() const = 0;
  virtual DWORD_PTR CallbackValue() const = 0;

 protected:
  ContextServices() = default;
  ~ContextServices() = default;
  ContextServices(const ContextServices&) = delete;
  ContextServices& operator=(const ContextServices&) = delete;
};

}  // namespace recvdev
