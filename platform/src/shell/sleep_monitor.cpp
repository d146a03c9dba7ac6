// The sleep monitor's thread: logind's PrepareForSleep signal on the system bus, read through sd-bus.
#include "shell/sleep_monitor.h"

#include <winplat/host.h>
#include <winplat/msg.h>

#include <systemd/sd-bus.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

namespace winplat {

namespace {

struct BusCloser {
  void operator()(sd_bus* bus) const { sd_bus_close_unref(bus); }
};
struct SlotCloser {
  void operator()(sd_bus_slot* slot) const { sd_bus_slot_unref(slot); }
};
using Bus = std::unique_ptr<sd_bus, BusCloser>;
using Slot = std::unique_ptr<sd_bus_slot, SlotCloser>;

int OnPrepareForSleep(sd_bus_message* message, void*, sd_bus_error*) {
  int starting = 0;
  // The bus only routes this match from the owner of org.freedesktop.login1;
  // a body that is not one boolean is dropped.
  if (sd_bus_message_read(message, "b", &starting) < 0) return 0;
  DeliverPrepareForSleep(starting != 0 ? SleepPhase::Starting : SleepPhase::Ended);
  return 0;
}

// Process singleton: the monitor thread, its state, and the bus socket that
// Stop shuts down to wake it. sd-bus objects are touched by that thread
// only; Stop acts on the kernel socket, which the thread closes under the
// same lock, so a stop never reaches a reused descriptor.
class SleepMonitor {
 public:
  ~SleepMonitor() { Stop(); }

  void Start() {
    std::lock_guard<std::mutex> guard(m_mutex);
    if (m_thread.joinable()) return;
    if (!SleepMonitorWanted(std::getenv("WINPLAT_SLEEP_MONITOR"))) {
      m_state = SleepMonitorState::Disabled;
      return;
    }
    m_stopping = false;
    m_state = SleepMonitorState::Connecting;
    m_thread = std::thread(&SleepMonitor::Run, this, std::getenv("WINPLAT_HOST_LOG") != nullptr);
  }

  void Stop() {
    std::thread thread;
    {
      std::lock_guard<std::mutex> guard(m_mutex);
      m_stopping = true;
      if (m_fd >= 0) ::shutdown(m_fd, SHUT_RDWR);
      thread = std::move(m_thread);
    }
    if (!thread.joinable()) return;
    if (thread.get_id() == std::this_thread::get_id()) {
      thread.detach();
      return;
    }
    thread.join();
  }

  SleepMonitorState State() {
    std::lock_guard<std::mutex> guard(m_mutex);
    return m_state;
  }

  SleepMonitorState WaitSettled() {
    std::unique_lock<std::mutex> lock(m_mutex);
    m_changed.wait(lock, [this] { return m_state != SleepMonitorState::Connecting; });
    return m_state;
  }

 private:
  void Run(bool log) {
    sd_bus* opened = nullptr;
    int result = sd_bus_open_system(&opened);
    Bus bus(opened);
    if (result < 0) {
      Finish(bus, SleepMonitorState::NoBus, log, "no system bus", result);
      return;
    }
    {
      std::lock_guard<std::mutex> guard(m_mutex);
      if (m_stopping) {
        bus.reset();
        SetStateLocked(SleepMonitorState::Ended);
        return;
      }
      m_fd = sd_bus_get_fd(bus.get());
    }
    sd_bus_slot* matched = nullptr;
    result = sd_bus_match_signal(bus.get(), &matched, "org.freedesktop.login1", "/org/freedesktop/login1",
                                 "org.freedesktop.login1.Manager", "PrepareForSleep", OnPrepareForSleep, nullptr);
    Slot slot(matched);
    if (result < 0) {
      slot.reset();
      Finish(bus, SleepMonitorState::NoBus, log, "cannot subscribe to PrepareForSleep on the system bus", result);
      return;
    }
    {
      std::lock_guard<std::mutex> guard(m_mutex);
      if (!m_stopping) SetStateLocked(SleepMonitorState::Listening);
    }
    for (;;) {
      result = sd_bus_process(bus.get(), nullptr);
      if (result < 0 || Stopping()) break;
      if (result > 0) continue;
      // No time limit: Stop wakes the wait by shutting the socket down.
      result = sd_bus_wait(bus.get(), UINT64_MAX);
      if (result < 0 && result != -EINTR) break;
    }
    slot.reset();
    Finish(bus, SleepMonitorState::Ended, log, "system bus lost", result);
  }

  void SetStateLocked(SleepMonitorState state) {
    m_state = state;
    m_changed.notify_all();
  }

  bool Stopping() {
    std::lock_guard<std::mutex> guard(m_mutex);
    return m_stopping;
  }

  // Closes the bus under the lock and records how the thread ended; the one
  // log line is written only for a failure that no stop caused.
  void Finish(Bus& bus, SleepMonitorState state, bool log, const char* what, int result) {
    bool report = false;
    {
      std::lock_guard<std::mutex> guard(m_mutex);
      m_fd = -1;
      bus.reset();
      report = log && !m_stopping && result < 0;
      SetStateLocked(m_stopping ? SleepMonitorState::Ended : state);
    }
    if (report) {
      std::fprintf(stderr, "winplat: %s (%s); suspend and resume will not reach the windows\n", what,
                   std::strerror(-result));
    }
  }

  std::mutex m_mutex;
  std::condition_variable m_changed;
  std::thread m_thread;
  SleepMonitorState m_state = SleepMonitorState::NotStarted;
  bool m_stopping = false;
  int m_fd = -1;
};

SleepMonitor& Monitor() {
  // Destroyed at exit, which stops and joins the thread.
  static SleepMonitor monitor;
  return monitor;
}

}  // namespace

std::size_t DeliverPrepareForSleep(SleepPhase phase) {
  if (phase == SleepPhase::Starting) return DeliverPowerBroadcast(PBT_APMSUSPEND, 0);
  const std::size_t reached = DeliverPowerBroadcast(PBT_APMRESUMEAUTOMATIC, 0);
  return reached + DeliverPowerBroadcast(PBT_APMRESUMESUSPEND, 0);
}

bool SleepMonitorWanted(const char* setting) { return setting == nullptr || std::strcmp(setting, "0") != 0; }

void StartSleepMonitor() { Monitor().Start(); }

void StopSleepMonitor() { Monitor().Stop(); }

SleepMonitorState GetSleepMonitorState() { return Monitor().State(); }

SleepMonitorState WaitForSleepMonitor() { return Monitor().WaitSettled(); }

}  // namespace winplat
