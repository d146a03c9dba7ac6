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
#include <string>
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

constexpr char kLoginName[] = "org.freedesktop.login1";
constexpr char kBusName[] = "org.freedesktop.DBus";

// Who may announce sleep: the unique name (":1.N") that owns logind's name
// now, empty while none does. The bus resolves a match rule's well-known
// sender only for signals sent to everyone; one sent to this connection
// alone comes from whoever sent it, and sd-bus lets any unique sender pass a
// well-known sender match. So every signal is checked against this.
struct LoginOwner {
  std::string unique_name;
};

// Only the bus itself announces owners, and its messages alone carry its
// name as sender; a NameOwnerChanged from anyone else is forged.
int OnNameOwnerChanged(sd_bus_message* message, void* owner, sd_bus_error*) {
  const char* sender = sd_bus_message_get_sender(message);
  if (sender == nullptr || std::strcmp(sender, kBusName) != 0) return 0;
  const char* name = nullptr;
  const char* old_owner = nullptr;
  const char* new_owner = nullptr;
  if (sd_bus_message_read(message, "sss", &name, &old_owner, &new_owner) < 0) return 0;
  if (std::strcmp(name, kLoginName) == 0) static_cast<LoginOwner*>(owner)->unique_name = new_owner;
  return 0;
}

int OnPrepareForSleep(sd_bus_message* message, void* owner, sd_bus_error*) {
  const std::string& from = static_cast<const LoginOwner*>(owner)->unique_name;
  const char* sender = sd_bus_message_get_sender(message);
  if (from.empty() || sender == nullptr || from != sender) return 0;
  // A body that is not one boolean is dropped.
  int starting = 0;
  if (sd_bus_message_read(message, "b", &starting) < 0) return 0;
  DeliverPrepareForSleep(starting != 0 ? SleepPhase::Starting : SleepPhase::Ended);
  return 0;
}

// Subscribes to the owner's changes first, then asks for the owner, so no
// change falls between the two. 0, or the failure with what failed.
int FollowLoginOwner(sd_bus* bus, LoginOwner& owner, Slot& slot, const char** what) {
  sd_bus_slot* matched = nullptr;
  int result = sd_bus_add_match(bus, &matched,
                                "type='signal',sender='org.freedesktop.DBus',path='/org/freedesktop/DBus',"
                                "interface='org.freedesktop.DBus',member='NameOwnerChanged',"
                                "arg0='org.freedesktop.login1'",
                                OnNameOwnerChanged, &owner);
  slot.reset(matched);
  if (result < 0) {
    *what = "cannot follow the owner of org.freedesktop.login1 on the system bus";
    return result;
  }
  sd_bus_error error = SD_BUS_ERROR_NULL;
  sd_bus_message* reply = nullptr;
  result = sd_bus_call_method(bus, kBusName, "/org/freedesktop/DBus", kBusName, "GetNameOwner", &error, &reply, "s",
                              kLoginName);
  if (result >= 0) {
    const char* unique_name = nullptr;
    result = sd_bus_message_read(reply, "s", &unique_name);
    if (result >= 0) owner.unique_name = unique_name;
  } else if (sd_bus_error_has_name(&error, "org.freedesktop.DBus.Error.NameHasNoOwner")) {
    result = 0;  // logind is not running yet; its start is a NameOwnerChanged
  }
  sd_bus_message_unref(reply);
  sd_bus_error_free(&error);
  if (result < 0) *what = "cannot learn the owner of org.freedesktop.login1 on the system bus";
  return result;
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

  SleepMonitorState WaitEnded() {
    std::unique_lock<std::mutex> lock(m_mutex);
    m_changed.wait(lock, [this] {
      return m_state != SleepMonitorState::Connecting && m_state != SleepMonitorState::Listening;
    });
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
    // Declared before the slots, whose handlers point at it.
    LoginOwner owner;
    Slot owner_slot;
    const char* what = nullptr;
    result = FollowLoginOwner(bus.get(), owner, owner_slot, &what);
    sd_bus_slot* matched = nullptr;
    if (result >= 0) {
      // The sender in the rule keeps other connections' broadcasts off this
      // one; the handler checks the rest.
      result = sd_bus_match_signal(bus.get(), &matched, kLoginName, "/org/freedesktop/login1",
                                   "org.freedesktop.login1.Manager", "PrepareForSleep", OnPrepareForSleep, &owner);
      what = "cannot subscribe to PrepareForSleep on the system bus";
    }
    Slot slot(matched);
    if (result < 0) {
      slot.reset();
      owner_slot.reset();
      Finish(bus, SleepMonitorState::NoBus, log, what, result);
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
    owner_slot.reset();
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

SleepMonitorState WaitForSleepMonitorToEnd() { return Monitor().WaitEnded(); }

}  // namespace winplat
