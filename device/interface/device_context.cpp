// DeviceContext: building, opening, closing and tearing down everything behind a client's handle.
#include "interface/device_context.h"

#include "config/beside_program.h"
#include "config/device_config.h"
#include "core/module_state.h"
#include "ui/replay_simulator_factory.h"

#include <winplat/module.h>

#include <cstring>
#include <mutex>
#include <new>
#include <string>

namespace recvdev {

namespace {

constexpr DWORD kLogLineLength = 128;
constexpr DWORD kLogLineCount = 255;

// Installed by tests (and, until there is one, in place of the serial
// receiver); read on the context's thread during Open.
struct SerialFactory {
  std::mutex mutex;
  DeviceContext::DeviceFactory factory;

  static SerialFactory& Instance() {
    static SerialFactory instance;
    return instance;
  }
};

}  // namespace

DeviceContext::DeviceContext() {
  m_notify_window.Attach(*this);
  m_notify_window.SetMessageSource(m_message_manager);
  m_message_manager.Attach(*this);
  m_status_window.Attach(*this);
  m_status_window.SetStatistics(m_message_manager);
  m_notify_window.SetPanel(m_status_window.Panel());
}

void DeviceContext::NotifyMessageQueued() { m_notify_window.Post(WM_USER, 0, 0); }

DeviceContext::~DeviceContext() = default;

void DeviceContext::SetSerialDeviceFactory(DeviceFactory factory) {
  SerialFactory& holder = SerialFactory::Instance();
  std::lock_guard lock(holder.mutex);
  holder.factory = std::move(factory);
}

DWORD DeviceContext::Open(const char* class_key_name) {
  const std::string log_path = FileBesideProgram(module_state::BaseName(), ".log", kPathBufferSize);
  if (!log_path.empty()) m_log.Open(log_path.c_str(), kLogLineLength, kLogLineCount);

  // Each failure below undoes, in reverse, what the steps before it built.
  enum class Built { Log, Config, Device, Messages, Notify, Started };
  DWORD code = 0;
  Built built = Built::Log;
  if (class_key_name == nullptr) class_key_name = "";

  try {
    m_config = std::make_unique<DeviceConfig>(module_state::Instance());
  } catch (const std::bad_alloc&) {
    code = ReceiverDevice::kStartFailed;
  }
  if (code == 0) {
    built = Built::Config;
    if (!m_config->Load(class_key_name)) {
      m_log.Printf("Invalid registry value %s\n", class_key_name);
      code = ReceiverDevice::kNotFound;
    }
  }
  if (code == 0) {
    if (m_config->ReplayPacketLog() != 0) {
      m_device = CreateReplaySimulator(*this);
    } else {
      DeviceFactory factory;
      {
        SerialFactory& holder = SerialFactory::Instance();
        std::lock_guard lock(holder.mutex);
        factory = holder.factory;
      }
      if (factory) m_device = factory(*this);
      m_log.Printf("Detecting %s %s\n", m_config->DeviceKey(), class_key_name);
    }
    if (m_device == nullptr) code = ReceiverDevice::kStartFailed;
  }
  if (code == 0) {
    built = Built::Device;
    m_message_manager.Open();
    built = Built::Messages;
    code = m_notify_window.Start();
  }
  if (code == 0) {
    built = Built::Notify;
    m_device->Attach(*this);
    code = m_device->Start();
  }
  if (code == 0) {
    code = m_status_window.Start();
    if (code == 0) return 0;
    built = Built::Started;
  }

  if (built == Built::Started) m_device->Stop();
  if (built >= Built::Notify) m_notify_window.Stop();
  if (built >= Built::Messages) m_message_manager.Close();
  m_device.reset();
  m_config.reset();
  m_log.Close();
  return code;
}

DWORD DeviceContext::Close() {
  if (m_device) m_device->Stop();
  m_status_window.Stop();
  m_notify_window.Stop();
  m_message_manager.Close();
  m_log.Close();
  m_device.reset();
  m_config.reset();
  return 0;
}

}  // namespace recvdev
