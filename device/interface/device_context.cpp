// DeviceContext: building, opening, closing and tearing down everything behind a client's handle.
#include "interface/device_context.h"

#include "config/beside_program.h"
#include "config/device_config.h"
#include "core/module_state.h"
#include "ui/replay_simulator_factory.h"

#include <winplat/base.h>
#include <winplat/module.h>
#include <winplat/printable.h>
#include <winplat/registry.h>

#include <cstdio>
#include <cstring>
#include <optional>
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

// A line for the user on standard error, where the log cannot say it.
void TellUser(const std::string& text) { std::fprintf(stderr, "recvdev: %s\n", text.c_str()); }

// Why the registry file cannot be read now ("path:line: reason"), or nothing
// when it can. Asked afresh, so an old parse error of this thread never stands
// in for today's cause.
std::optional<std::string> RegistryFileFault() {
  HKEY key = nullptr;
  const LONG status = RegOpenKeyExA(HKEY_LOCAL_MACHINE, "System", 0, KEY_READ, &key);
  if (status == ERROR_SUCCESS) RegCloseKey(key);
  if (status != static_cast<LONG>(ERROR_BADDB)) return std::nullopt;
  const std::optional<winplat::RegistryParseError> parse = winplat::LastRegistryParseError();
  return parse ? parse->ToString() : winplat::Printable(winplat::RegistryFilePath());
}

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
  bool log_held = false;
  if (!log_path.empty() && !m_log.Open(log_path.c_str(), kLogLineLength, kLogLineCount)) {
    // The log is the only place the reasons below go: without it, say so
    // where the user looks.
    log_held = GetLastError() == ERROR_SHARING_VIOLATION;
    if (log_held) {
      TellUser("the log file " + winplat::Printable(log_path) +
               " is held by another process (a device context runs there): this context writes no log");
    }
  }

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
      if (const std::optional<std::string> fault = RegistryFileFault()) {
        m_log.Printf("ERROR: The registry file cannot be read: %s\n", fault->c_str());
        TellUser("the registry file cannot be read: " + *fault);
      }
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
  if (log_held) TellUser("no device context (code " + std::to_string(code) + "); its reason is in no log");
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
