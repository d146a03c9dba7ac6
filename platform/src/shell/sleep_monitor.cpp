// The sleep monitor's thread: logind's PrepareForSleep signal on the system bus, read through sd-bus.
#include "shell/sleep_monitor.h"

#include "window/window_record.h"

#include <winplat/host.h>
#include <winplat/msg.h>

#include <systemd/sd-bus.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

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
constexpr char kLoginPath[] = "/org/freedesktop/login1";
constexpr char kLoginManager[] = "org.freedesktop.login1.Manager";
constexpr char kBusName[] = "org.freedesktop.DBus";

// One suspend broadcast's wait. Every message posted keeps a share of one
// hold; the release of the last share (see PostedMessage) marks it handled.
class SuspendWait : public std::enable_shared_from_this<SuspendWait> {
 public:
  void Post() {
    std::shared_ptr<SuspendWait> self = shared_from_this();
    const std::shared_ptr<void> hold(this, [self](void*) { self->Finish(&SuspendWait::m_handled); });
    PostPowerBroadcast(0, PBT_APMSUSPEND, 0, hold);
  }

  bool Wait(std::chrono::milliseconds limit) {
    std::unique_lock<std::mutex> lock(m_mutex);
    m_changed.wait_for(lock, limit, [this] { return m_handled || m_cancelled; });
    return m_handled;
  }

  void Cancel() { Finish(&SuspendWait::m_cancelled); }

 private:
  void Finish(bool SuspendWait::*flag) {
    std::lock_guard<std::mutex> guard(m_mutex);
    this->*flag = true;
    m_changed.notify_all();
  }

  std::mutex m_mutex;
  std::condition_variable m_changed;
  bool m_handled = false;
  bool m_cancelled = false;
};

// The monitor thread's suspend wait, which a stop cuts short.
class StoppableSuspendWait {
 public:
  bool DeliverAndWait(std::chrono::milliseconds limit) {
    auto wait = std::make_shared<SuspendWait>();
    {
      std::lock_guard<std::mutex> guard(m_mutex);
      if (m_stopped) wait->Cancel();
      m_current = wait;
    }
    wait->Post();
    const bool handled = wait->Wait(limit);
    std::lock_guard<std::mutex> guard(m_mutex);
    m_current.reset();
    return handled;
  }

  void Stop() {
    std::lock_guard<std::mutex> guard(m_mutex);
    m_stopped = true;
    if (m_current) m_current->Cancel();
  }

  void Restart() {
    std::lock_guard<std::mutex> guard(m_mutex);
    m_stopped = false;
  }

 private:
  std::mutex m_mutex;
  std::shared_ptr<SuspendWait> m_current;
  bool m_stopped = false;
};

// What the monitor thread's handlers share. `owner` is who may announce
// sleep: the unique name (":1.N") that owns logind's name now, empty while
// none does. The bus resolves a match rule's well-known sender only for
// signals sent to everyone; one sent to this connection alone comes from
// whoever sent it, and sd-bus lets any unique sender pass a well-known
// sender match. So every signal is checked against it. `inhibitor` is the
// delay lock that owner gave, -1 while none is held.
struct Session {
  sd_bus* bus = nullptr;
  StoppableSuspendWait* suspend = nullptr;
  std::chrono::milliseconds suspend_wait{0};
  bool log = false;
  bool listening = false;
  std::string owner;
  int inhibitor = -1;
  bool inhibit_pending = false;
  Slot inhibit_call;
};

void ReportNoLock(const Session& session, const char* why) {
  if (!session.log) return;
  std::fprintf(stderr, "winplat: no sleep delay lock from logind (%s); the machine may sleep before the windows have "
               "handled the suspend\n", why);
}

void ReleaseInhibitor(Session& session) {
  if (session.inhibitor < 0) return;
  ::close(session.inhibitor);
  session.inhibitor = -1;
}

// The slot stays until the next call or the end: sd-bus calls this through it.
int OnInhibitReply(sd_bus_message* reply, void* data, sd_bus_error*) {
  Session& session = *static_cast<Session*>(data);
  session.inhibit_pending = false;
  const sd_bus_error* error = sd_bus_message_get_error(reply);
  if (error != nullptr) {
    ReportNoLock(session, error->message != nullptr ? error->message : error->name);
    return 0;
  }
  int fd = -1;
  int result = sd_bus_message_read(reply, "h", &fd);
  // The message owns its descriptor.
  if (result >= 0) {
    session.inhibitor = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
    if (session.inhibitor < 0) result = -errno;
  }
  if (result < 0) ReportNoLock(session, std::strerror(-result));
  return 0;
}

// Asks the owner for a delay lock, without waiting for the answer, unless
// one is held or asked for already.
void TakeInhibitor(Session& session) {
  if (!session.listening || session.owner.empty() || session.inhibitor >= 0 || session.inhibit_pending) return;
  sd_bus_slot* call = nullptr;
  const int result =
      sd_bus_call_method_async(session.bus, &call, session.owner.c_str(), kLoginPath, kLoginManager, "Inhibit",
                               OnInhibitReply, &session, "ssss", "sleep", "winplat",
                               "release serial lines before sleep", "delay");
  session.inhibit_call.reset(call);
  if (result < 0) {
    ReportNoLock(session, std::strerror(-result));
    return;
  }
  session.inhibit_pending = true;
}

// Only the bus itself announces owners, and its messages alone carry its
// name as sender; a NameOwnerChanged from anyone else is forged.
int OnNameOwnerChanged(sd_bus_message* message, void* owner, sd_bus_error*) {
  const char* sender = sd_bus_message_get_sender(message);
  if (sender == nullptr || std::strcmp(sender, kBusName) != 0) return 0;
  const char* name = nullptr;
  const char* old_owner = nullptr;
  const char* new_owner = nullptr;
  if (sd_bus_message_read(message, "sss", &name, &old_owner, &new_owner) < 0) return 0;
  if (std::strcmp(name, kLoginName) != 0) return 0;
  Session& session = *static_cast<Session*>(owner);
  if (session.owner == new_owner) return 0;
  // A lock or an answer from the one before means nothing now.
  session.owner = new_owner;
  session.inhibit_call.reset();
  session.inhibit_pending = false;
  ReleaseInhibitor(session);
  TakeInhibitor(session);
  return 0;
}

int OnPrepareForSleep(sd_bus_message* message, void* data, sd_bus_error*) {
  Session& session = *static_cast<Session*>(data);
  const std::string& from = session.owner;
  const char* sender = sd_bus_message_get_sender(message);
  if (from.empty() || sender == nullptr || from != sender) return 0;
  // A body that is not one boolean is dropped.
  int starting = 0;
  if (sd_bus_message_read(message, "b", &starting) < 0) return 0;
  if (starting == 0) {
    DeliverPrepareForSleep(SleepPhase::Ended);
    TakeInhibitor(session);
  } else if (session.inhibitor < 0) {
    DeliverPrepareForSleep(SleepPhase::Starting);
  } else {
    // The sleep waits for the lock's release, so the windows go first.
    session.suspend->DeliverAndWait(session.suspend_wait);
    ReleaseInhibitor(session);
  }
  return 0;
}

// Subscribes to the owner's changes first, then asks for the owner, so no
// change falls between the two. 0, or the failure with what failed.
int FollowLoginOwner(sd_bus* bus, Session& owner, Slot& slot, const char** what) {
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
    if (result >= 0) owner.owner = unique_name;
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

  void Start(std::chrono::milliseconds suspend_wait) {
    std::lock_guard<std::mutex> guard(m_mutex);
    if (m_thread.joinable()) return;
    if (!SleepMonitorWanted(std::getenv("WINPLAT_SLEEP_MONITOR"))) {
      m_state = SleepMonitorState::Disabled;
      return;
    }
    m_stopping = false;
    m_suspend.Restart();
    m_state = SleepMonitorState::Connecting;
    m_thread = std::thread(&SleepMonitor::Run, this, std::getenv("WINPLAT_HOST_LOG") != nullptr, suspend_wait);
  }

  void Stop() {
    std::thread thread;
    {
      std::lock_guard<std::mutex> guard(m_mutex);
      m_stopping = true;
      if (m_fd >= 0) ::shutdown(m_fd, SHUT_RDWR);
      m_suspend.Stop();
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
  void Run(bool log, std::chrono::milliseconds suspend_wait) {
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
    Session session;
    session.bus = bus.get();
    session.suspend = &m_suspend;
    session.suspend_wait = suspend_wait;
    session.log = log;
    Slot owner_slot;
    const char* what = nullptr;
    result = FollowLoginOwner(bus.get(), session, owner_slot, &what);
    sd_bus_slot* matched = nullptr;
    if (result >= 0) {
      // The sender in the rule keeps other connections' broadcasts off this
      // one; the handler checks the rest.
      result = sd_bus_match_signal(bus.get(), &matched, kLoginName, "/org/freedesktop/login1",
                                   "org.freedesktop.login1.Manager", "PrepareForSleep", OnPrepareForSleep, &session);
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
    session.listening = true;
    TakeInhibitor(session);
    for (;;) {
      result = sd_bus_process(bus.get(), nullptr);
      if (result < 0 || Stopping()) break;
      if (result > 0) continue;
      // No time limit: Stop wakes the wait by shutting the socket down.
      result = sd_bus_wait(bus.get(), UINT64_MAX);
      if (result < 0 && result != -EINTR) break;
    }
    session.inhibit_call.reset();
    ReleaseInhibitor(session);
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
  StoppableSuspendWait m_suspend;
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

bool DeliverSuspendAndWait(std::chrono::milliseconds limit) { return StoppableSuspendWait().DeliverAndWait(limit); }

bool SleepMonitorWanted(const char* setting) { return setting == nullptr || std::strcmp(setting, "0") != 0; }

void StartSleepMonitor(std::chrono::milliseconds suspend_wait) { Monitor().Start(suspend_wait); }

void StopSleepMonitor() { Monitor().Stop(); }

SleepMonitorState GetSleepMonitorState() { return Monitor().State(); }

SleepMonitorState WaitForSleepMonitor() { return Monitor().WaitSettled(); }

SleepMonitorState WaitForSleepMonitorToEnd() { return Monitor().WaitEnded(); }

}  // namespace winplat
