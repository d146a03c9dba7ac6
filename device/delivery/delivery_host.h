// DeliveryHost: what the message manager needs from its owner (log, settings, device, windows).
#pragma once

#include <winplat/types.h>

namespace recvdev {

class ConfigSource;
class DebugLog;
class ReceiverDevice;

// The device context is the usual host; tests and tools give their own.
// Log, Config and Device are read on both threads, so the objects they return
// must outlive the message manager's use of them. The posts may be made from
// any thread and must not block.
class DeliveryHost {
 public:
  virtual ~DeliveryHost() = default;

  virtual DebugLog& Log() = 0;
  // Null until the settings are loaded.
  virtual const ConfigSource* Config() = 0;
  // Null when no device is attached.
  virtual ReceiverDevice* Device() = 0;
  // A status event (StatusMsgEvent with the event as lParam) to the status window.
  virtual void PostStatusEvent(DWORD event) = 0;
  // A StatusMsg* message with both parameters 0 to the status window.
  virtual void PostStatusMessage(UINT message) = 0;
  // WM_USER, wParam 0, lParam 0 to the notify window: a message was queued.
  virtual void PostNotify() = 0;

 protected:
  DeliveryHost() = default;
  DeliveryHost(const DeliveryHost&) = default;
  DeliveryHost& operator=(const DeliveryHost&) = default;
};

}  // namespace recvdev
