// Fixtures of the device context tests: a registry with one receiver, a recording desktop, a fake device.
#pragma once

#include "interface/device_context.h"
#include "core/module_state.h"

#include <recvdev/recvdev.h>
#include <winplat/base.h>
#include <winplat/host.h>
#include <winplat/shell.h>

#include "temp_registry.h"

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using namespace recvdev;

namespace context_test {

inline constexpr char kClassKey[] = "Wireless\\0000";
inline constexpr char kDeviceKey[] = "Root\\Wireless\\0000";

// One receiver as the installers leave it, replaying or not.
inline std::string ReceiverRegistry(bool replay = false, const std::string& packet_log = "") {
  std::string text =
      "REGEDIT4\n\n"
      "[HKEY_LOCAL_MACHINE\\ENUM\\Root\\Wireless\\0000]\n"
      "\"Class\"=\"Wireless\"\n"
      "\"DRIVER\"=\"Wireless\\\\0000\"\n\n"
      "[HKEY_LOCAL_MACHINE\\System\\CurrentControlSet\\Services\\Class\\Wireless\\0000]\n"
      "\"DriverDesc\"=\"Corvane FLEX Receiver\"\n"
      "\"AttachedTo\"=\"COM1\"\n";
  text += replay ? "\"ReplayPacketLog\"=dword:00000001\n" : "\"ReplayPacketLog\"=dword:00000000\n";
  if (!packet_log.empty()) text += "\"PacketLogPath\"=\"" + packet_log + "\"\n";
  return text;
}

// What the fake device saw, in order, with the context's state at each step.
struct Event {
  std::string what;        // "attach", "start", "stop", "destroy"
  bool notify_window = false;
  bool status_window = false;
  bool config = false;
  bool log_open = false;
};

class Recorder {
 public:
  void Add(const std::string& what, DeviceContext* context) {
    Event event{what};
    if (context != nullptr) {
      event.notify_window = context->Notify().Handle() != nullptr;
      event.status_window = context->Status().Handle() != nullptr;
      event.config = context->Config() != nullptr;
      event.log_open = context->Log().IsOpen();
    }
    std::lock_guard lock(m_mutex);
    m_events.push_back(event);
  }
  std::vector<Event> Events() const {
    std::lock_guard lock(m_mutex);
    return m_events;
  }
  std::vector<std::string> Names() const {
    std::vector<std::string> names;
    for (const Event& event : Events()) names.push_back(event.what);
    return names;
  }
  int escapes = 0;
  std::vector<DWORD> sent_words;

 private:
  mutable std::mutex m_mutex;
  std::vector<Event> m_events;
};

// A receiver without hardware. Start starts a packet thread that owns the
// stack session, as the serial receiver's worker does; Feed hands it words
// and returns once they have all gone through MessageManager::ProcessPacket.
class FakeDevice : public ReceiverDevice {
 public:
  FakeDevice(std::shared_ptr<Recorder> recorder, DWORD start_result)
      : m_recorder(std::move(recorder)), m_start_result(start_result) {}
  ~FakeDevice() override {
    Join();
    m_recorder->Add("destroy", m_context);
  }

  void Attach(ContextServices& context) override {
    m_context = static_cast<DeviceContext*>(&context);  // only a device context attaches it
    m_recorder->Add("attach", m_context);
  }
  DWORD Start() override {
    m_recorder->Add("start", m_context);
    if (m_start_result != 0) return m_start_result;
    std::promise<void> ready;
    std::future<void> started = ready.get_future();
    m_thread = std::thread([this, &ready] { Run(ready); });
    started.wait();
    return 0;
  }
  DWORD Stop() override {
    m_recorder->Add("stop", m_context);
    Join();
    return 0;
  }
  DWORD SendWords(const DWORD* words, DWORD byte_count) override {
    for (DWORD i = 0; i < byte_count / 4; ++i) m_recorder->sent_words.push_back(words[i]);
    return 0;
  }
  DWORD Escape() override {
    ++m_recorder->escapes;
    return 0;
  }

  // Packet words as the stack takes them; blocks until all are processed.
  void Feed(std::vector<std::uint32_t> words) {
    std::promise<void> done;
    std::future<void> processed = done.get_future();
    {
      std::lock_guard lock(m_mutex);
      m_batches.push_back({std::move(words), std::move(done)});
    }
    m_wake.notify_one();
    processed.wait();
  }

  std::thread::id PacketThread() const { return m_thread.get_id(); }

 private:
  struct Batch {
    std::vector<std::uint32_t> words;
    std::promise<void> done;
  };

  void Run(std::promise<void>& ready) {
    m_context->Messages().StartSession();
    ready.set_value();
    for (;;) {
      Batch batch;
      {
        std::unique_lock lock(m_mutex);
        m_wake.wait(lock, [this] { return m_quit || !m_batches.empty(); });
        if (m_batches.empty()) break;
        batch = std::move(m_batches.front());
        m_batches.erase(m_batches.begin());
      }
      for (std::uint32_t word : batch.words) {
        BYTE packet[4] = {static_cast<BYTE>(word), static_cast<BYTE>(word >> 8), static_cast<BYTE>(word >> 16),
                          static_cast<BYTE>(word >> 24)};
        m_context->Messages().ProcessPacket(packet);
      }
      batch.done.set_value();
    }
    m_context->Messages().EndSession();
  }

  void Join() {
    if (!m_thread.joinable()) return;
    {
      std::lock_guard lock(m_mutex);
      m_quit = true;
    }
    m_wake.notify_one();
    m_thread.join();
  }

  std::shared_ptr<Recorder> m_recorder;
  DWORD m_start_result;
  DeviceContext* m_context = nullptr;
  std::thread m_thread;
  std::mutex m_mutex;
  std::condition_variable m_wake;
  std::vector<Batch> m_batches;
  bool m_quit = false;
};

// A registry with one receiver, a recording desktop and a fake serial
// device whose start result the test picks.
class ContextTest : public TempRegistry {
 protected:
  void SetUp() override {
    TempRegistry::SetUp();
    winplat::SetReportedPlatform(winplat::ReportedPlatform::Windows95);
    WriteText(ReceiverRegistry());
    m_recorder = std::make_shared<Recorder>();
    DeviceContext::SetSerialDeviceFactory([this](ContextServices&) -> std::unique_ptr<ReceiverDevice> {
      auto device = std::make_unique<FakeDevice>(m_recorder, m_start_result);
      m_device = device.get();
      return device;
    });
  }
  void TearDown() override {
    if (m_handle != nullptr) DeleteDeviceContext(m_handle);
    DeviceContext::SetSerialDeviceFactory(nullptr);
    TempRegistry::TearDown();
  }

  LONG Create(const char* class_key = kClassKey) { return CreateWirelessDeviceContext(class_key, &m_handle); }
  DeviceContext& Context() { return *static_cast<DeviceContext*>(m_handle); }

  std::shared_ptr<winplat::RecordingHost> m_host = std::make_shared<winplat::RecordingHost>();
  winplat::ScopedHost m_scoped_host{m_host};
  std::shared_ptr<Recorder> m_recorder;
  DWORD m_start_result = 0;
  FakeDevice* m_device = nullptr;
  HWIRELESSCTX m_handle = nullptr;
};

// Set in a copy run by RunInOwnDirectory: the log beside the program is then
// this process's alone, and tests may check its state. Elsewhere parallel
// test processes share one log file, which only one of them can hold open.
inline bool OwnLog() { return std::getenv("CONTEXT_TEST_OWN_LOG") != nullptr; }

// The module writes its log beside the running program. To read a log of
// its own, a test runs one of this binary's disabled tests in a copy of the
// binary in a fresh directory and reads the log found there afterwards.
// The child's output is in child.out beside the log.
inline std::string RunInOwnDirectory(const std::filesystem::path& dir, const std::string& test_name, int* exit_code) {
  const std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe");
  const std::filesystem::path copy = dir / "bin" / "context_child";
  std::filesystem::create_directories(copy.parent_path());
  std::filesystem::copy_file(program, copy, std::filesystem::copy_options::overwrite_existing);
  const std::string command = "CONTEXT_TEST_OWN_LOG=1 '" + copy.string() + "' --gtest_also_run_disabled_tests --gtest_filter='" + test_name +
                              "' > '" + (dir / "child.out").string() + "' 2>&1";
  const int status = std::system(command.c_str());
  *exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  std::ifstream in(dir / "bin" / "recvdev.log", std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace context_test
