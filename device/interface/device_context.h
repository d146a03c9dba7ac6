// DeviceContext: the object behind a client's handle, owning everything that serves one receiver.
#pragma once

#include "config/config_source.h"
#include "core/context_services.h"
#include "config/debug_log.h"
#include "delivery/message_manager.h"
#include "core/receiver_device.h"
#include "ui/notify_window.h"
#include "ui/status_window.h"

#include <recvdev/recvdev.h>
#include <winplat/types.h>

#include <functional>
#include <memory>

namespace recvdev {

// At most one per process (the exports enforce it). Built, opened, closed and
// destroyed on the client's thread, which must run a message loop: the notify
// window, the status window and (when replaying) the replay live on it.
// Members are constructed in declaration order and destroyed in reverse.
class DeviceContext : public ContextServices {
 public:
  DeviceContext();
  virtual ~DeviceContext();
  DeviceContext(const DeviceContext&) = delete;
  DeviceContext& operator=(const DeviceContext&) = delete;

  // 0, or 10 / 13 after undoing, in reverse order, what was built.
  DWORD Open(const char* class_key_name);
  DWORD Close();

  // What the components see.
  ConfigSource* Config() const override { return m_config.get(); }
  ReceiverDevice* Device() const override { return m_device.get(); }
  DebugLog& Log() override { return m_log; }
  PacketSink& Packets() override { return m_message_manager; }
  StatusWindow& Status() override { return m_status_window; }
  void NotifyMessageQueued() override;
  DWORD SerialNumber() const override { return m_serial_number; }
  void SetSerialNumber(DWORD serial_number) override { m_serial_number = serial_number; }
  WirelessCallback Callback() const override { return m_callback; }
  DWORD_PTR CallbackValue() const override { return m_callback_value; }

  // What the exports (and tests) see besides.
  MessageManager& Messages() { return m_message_manager; }
  NotifyWindow& Notify() { return m_notify_window; }
  void SetCallback(WirelessCallback callback, DWORD_PTR value) {
    m_callback = callback;
    m_callback_value = value;
  }

  // Makes the device for a configuration that does not replay (the serial
  // receiver). Tests and builds without a serial receiver install their own;
  // a factory that returns null makes Open fail with 13.
  using DeviceFactory = std::function<std::unique_ptr<ReceiverDevice>(ContextServices&)>;
  static void SetSerialDeviceFactory(DeviceFactory factory);

 private:
  NotifyWindow m_notify_window;
  MessageManager m_message_manager;
  StatusWindow m_status_window;
  std::unique_ptr<ReceiverDevice> m_device;
  std::unique_ptr<ConfigSource> m_config;
  DebugLog m_log;
  WirelessCallback m_callback = nullptr;
  DWORD_PTR m_callback_value = 0;
  DWORD m_serial_number = 0;
};

}  // namespace recvdev
