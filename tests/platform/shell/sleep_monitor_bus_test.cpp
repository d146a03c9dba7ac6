// The sleep monitor on a private dbus-daemon: logind's signal from its name's owner and others; its delay lock; stop.
#include "shell/sleep_monitor.h"
#include "temp_dir.h"
#include "user_test_support.h"

#include <winplat/msg.h>
#include <winplat/window.h>

#include <gtest/gtest.h>

#include <systemd/sd-bus.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

using namespace user_test;
using winplat::SleepMonitorState;

namespace {

constexpr char kLogin[] = "org.freedesktop.login1";
constexpr char kLoginPath[] = "/org/freedesktop/login1";
constexpr char kLoginManager[] = "org.freedesktop.login1.Manager";

// A dbus-daemon of the test's own on a unix socket in a temporary
// directory. Its policy is a system bus's where it matters here: anyone may
// send a signal, to everyone or to one connection; unlike a system bus,
// anyone may own any name, so the test can play logind.
class PrivateBus {
 public:
  ~PrivateBus() {
    Kill();
  }

  // Returns once the daemon listens (it prints its address then); empty
  // on success, else why not.
  std::string Start(const std::string& program) {
    m_temp = std::make_unique<recvdev_test::TempDir>();
    m_dir = m_temp->Dir().string();
    const std::string config = m_dir + "/bus.conf";
    {
      std::ofstream out(config);
      out << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
             " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
             "<busconfig>\n"
             "  <listen>unix:path="
          << m_dir
          << "/bus</listen>\n"
             "  <auth>EXTERNAL</auth>\n"
             "  <policy context=\"default\">\n"
             "    <allow user=\"*\"/>\n"
             "    <allow own=\"*\"/>\n"
             "    <allow send_destination=\"*\"/>\n"
             "    <allow send_type=\"signal\"/>\n"
             "    <allow receive_sender=\"*\"/>\n"
             "  </policy>\n"
             "</busconfig>\n";
      if (!out) return "cannot write " + config;
    }
    int address_pipe[2];
    if (pipe2(address_pipe, O_CLOEXEC) != 0) return std::string("pipe2: ") + std::strerror(errno);
    const std::string config_argument = "--config-file=" + config;
    std::vector<char*> argv = {const_cast<char*>("dbus-daemon"), const_cast<char*>("--nofork"),
                               const_cast<char*>("--nopidfile"), const_cast<char*>("--nosyslog"),
                               const_cast<char*>(config_argument.c_str()), const_cast<char*>("--print-address=3"),
                               nullptr};
    const pid_t parent = getpid();
    m_pid = fork();
    if (m_pid == 0) {
      // Only async-signal-safe calls here. The daemon dies with the test,
      // even one that a time limit kills.
      prctl(PR_SET_PDEATHSIG, SIGKILL);
      if (getppid() != parent) _exit(127);
      // dup2 onto itself would keep close-on-exec.
      if (address_pipe[1] == 3 ? fcntl(3, F_SETFD, 0) < 0 : dup2(address_pipe[1], 3) < 0) _exit(127);
      execv(program.c_str(), argv.data());
      _exit(127);
    }
    const int fork_error = errno;
    close(address_pipe[1]);
    if (m_pid < 0) {
      close(address_pipe[0]);
      return std::string("fork: ") + std::strerror(fork_error);
    }
    std::string line;
    char c = 0;
    ssize_t got = 0;
    while ((got = read(address_pipe[0], &c, 1)) == 1 && c != '\n') line += c;
    close(address_pipe[0]);
    if (c != '\n') return "dbus-daemon ended before it listened";
    m_address = line;
    return "";
  }

  // The daemon dies at once, as a crashed bus would.
  void Kill() {
    if (m_pid <= 0) return;
    kill(m_pid, SIGKILL);
    waitpid(m_pid, nullptr, 0);
    m_pid = -1;
  }

  const std::string& Address() const { return m_address; }

 private:
  std::unique_ptr<recvdev_test::TempDir> m_temp;
  std::string m_dir;
  std::string m_address;
  pid_t m_pid = -1;
};

struct BusCloser {
  void operator()(sd_bus* bus) const { sd_bus_flush_close_unref(bus); }
};
using Bus = std::unique_ptr<sd_bus, BusCloser>;
struct MessageUnref {
  void operator()(sd_bus_message* message) const { sd_bus_message_unref(message); }
};
using Message = std::unique_ptr<sd_bus_message, MessageUnref>;

std::string Describe(int result) { return result >= 0 ? "ok" : std::strerror(-result); }

// Logind's Inhibit as the test plays it: a delay lock is the write end of
// a pipe whose read end the test keeps, so the end of the file there is the
// lock let go. A refusing logind answers with an error.
struct FakeLogind {
  ~FakeLogind() {
    for (const int lock : locks) close(lock);
  }
  bool refuse = false;
  std::vector<std::string> requests;  // what and mode of each call
  std::vector<int> locks;             // the read ends, one a lock given
};

int OnInhibit(sd_bus_message* call, void* data, sd_bus_error* error) {
  FakeLogind& fake = *static_cast<FakeLogind*>(data);
  const char* what = nullptr;
  const char* who = nullptr;
  const char* why = nullptr;
  const char* mode = nullptr;
  int result = sd_bus_message_read(call, "ssss", &what, &who, &why, &mode);
  if (result < 0) return result;
  fake.requests.push_back(std::string(what) + " " + mode + (who[0] != '\0' && why[0] != '\0' ? "" : " unnamed"));
  if (fake.refuse) return sd_bus_error_set(error, "org.freedesktop.DBus.Error.AccessDenied", "refused by the test");
  int ends[2];
  if (pipe2(ends, O_CLOEXEC) != 0) return -errno;
  result = sd_bus_reply_method_return(call, "h", ends[1]);
  close(ends[1]);  // the reply carried a copy
  if (result < 0) {
    close(ends[0]);
    return result;
  }
  fake.locks.push_back(ends[0]);
  return 1;
}

const sd_bus_vtable kFakeManager[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_METHOD("Inhibit", "ssss", "h", OnInhibit, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_VTABLE_END,
};

// The end of the file on a lock's read end: every copy of the write end
// is closed. `wait` bounds the wait for it.
bool LetGo(int lock, std::chrono::milliseconds wait = std::chrono::milliseconds(0)) {
  pollfd entry{lock, POLLIN, 0};
  if (poll(&entry, 1, static_cast<int>(wait.count())) != 1) return false;
  char byte = 0;
  return read(lock, &byte, 1) == 0;
}

// What the window procedure heard: the power events, in order.
std::vector<WPARAM> g_events;

// Set, the suspend's handler takes a while and notes whether this lock was
// still held as it began and as it returned.
int g_watched_lock = -1;
std::vector<std::string> g_order;

void NoteLock(const char* when) {
  g_order.push_back(std::string(LetGo(g_watched_lock) ? "let go " : "held ") + when);
}

LRESULT CALLBACK PowerProc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_POWERBROADCAST) {
    if (wparam == PBT_APMSUSPEND && g_watched_lock >= 0) {
      NoteLock("as the handler began");
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      NoteLock("as the handler returned");
    }
    g_events.push_back(wparam);
    return TRUE;
  }
  return DefWindowProcA(hwnd, message, wparam, lparam);
}

const std::vector<WPARAM> kSuspend = {PBT_APMSUSPEND};
const std::vector<WPARAM> kResume = {PBT_APMRESUMEAUTOMATIC, PBT_APMRESUMESUSPEND};

class SleepMonitorOnABus : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string daemon = DBUS_DAEMON_PATH;
    unsetenv("WINPLAT_SLEEP_MONITOR");
    unsetenv("WINPLAT_HOST_LOG");
    const std::string failure = m_bus.Start(daemon);
    ASSERT_EQ(failure, "");
    setenv("DBUS_SYSTEM_BUS_ADDRESS", m_bus.Address().c_str(), 1);
    g_events.clear();
    g_order.clear();
    g_watched_lock = -1;
    m_window = CreateWindowExA(0, "SleepBusTestWindow", "", 0, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(m_window, nullptr);
  }

  void TearDown() override {
    winplat::StopSleepMonitor();
    if (m_window != nullptr) DestroyWindow(m_window);
    unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
    unsetenv("WINPLAT_HOST_LOG");
  }

  // A connection of the test's own to the private bus.
  Bus Connect() {
    sd_bus* opened = nullptr;
    int result = sd_bus_new(&opened);
    Bus bus(opened);
    if (result >= 0) result = sd_bus_set_address(bus.get(), m_bus.Address().c_str());
    if (result >= 0) result = sd_bus_set_bus_client(bus.get(), 1);
    if (result >= 0) result = sd_bus_start(bus.get());
    EXPECT_GE(result, 0) << "connecting to the private bus: " << Describe(result);
    return result >= 0 ? std::move(bus) : Bus();
  }

  static std::string UniqueName(sd_bus* bus) {
    const char* unique = nullptr;
    EXPECT_GE(sd_bus_get_unique_name(bus, &unique), 0);
    return unique != nullptr ? unique : "";
  }

  static void Own(sd_bus* bus) { ASSERT_GE(sd_bus_request_name(bus, kLogin, 0), 0) << "taking " << kLogin; }

  // Everything `bus` sent before has been routed by the daemon when this
  // returns: the daemon handles a connection's messages in order.
  static void Settle(sd_bus* bus) {
    sd_bus_error error = SD_BUS_ERROR_NULL;
    sd_bus_message* reply = nullptr;
    const int result = sd_bus_call_method(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                          "org.freedesktop.DBus", "GetId", &error, &reply, "");
    Message owned(reply);
    EXPECT_GE(result, 0) << "GetId: " << (error.message != nullptr ? error.message : Describe(result));
    sd_bus_error_free(&error);
  }

  // PrepareForSleep as logind sends it (to everyone), or to one connection
  // alone when `destination` is set; `signature` "s" sends a text instead
  // of the boolean.
  static void SendPrepareForSleep(sd_bus* bus, bool starting, const std::string& destination = "",
                                  const char* signature = "b") {
    sd_bus_message* made = nullptr;
    int result = sd_bus_message_new_signal(bus, &made, kLoginPath, kLoginManager, "PrepareForSleep");
    Message message(made);
    if (result >= 0 && !destination.empty()) {
      result = sd_bus_message_set_destination(message.get(), destination.c_str());
    }
    if (result >= 0) {
      result = std::strcmp(signature, "b") == 0 ? sd_bus_message_append(message.get(), "b", starting ? 1 : 0)
                                                : sd_bus_message_append(message.get(), "s", "yes");
    }
    if (result >= 0) result = sd_bus_send(bus, message.get(), nullptr);
    ASSERT_GE(result, 0) << "sending PrepareForSleep: " << Describe(result);
  }

  // The bus's own announcement that `owner` now holds logind's name, forged
  // by a connection and sent to `destination` alone.
  static void SendForgedOwnerChange(sd_bus* bus, const std::string& destination, const std::string& owner) {
    sd_bus_message* made = nullptr;
    int result =
        sd_bus_message_new_signal(bus, &made, "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameOwnerChanged");
    Message message(made);
    if (result >= 0) result = sd_bus_message_set_destination(message.get(), destination.c_str());
    if (result >= 0) result = sd_bus_message_append(message.get(), "sss", kLogin, "", owner.c_str());
    if (result >= 0) result = sd_bus_send(bus, message.get(), nullptr);
    ASSERT_GE(result, 0) << "sending NameOwnerChanged: " << Describe(result);
  }

  // The monitor's unique name: the one connection on the bus that is none
  // of `ours`.
  static std::string MonitorName(sd_bus* bus, const std::vector<std::string>& ours) {
    char** names = nullptr;
    EXPECT_GE(sd_bus_list_names(bus, &names, nullptr), 0);
    std::vector<std::string> others;
    for (char** each = names; each != nullptr && *each != nullptr; ++each) {
      const std::string name = *each;
      if (name[0] == ':' && std::find(ours.begin(), ours.end(), name) == ours.end()) others.push_back(name);
      free(*each);
    }
    free(names);
    EXPECT_EQ(others.size(), 1u) << "one connection besides the test's";
    return others.empty() ? "" : others.front();
  }

  void StartListening(std::chrono::milliseconds suspend_wait = winplat::kSuspendWaitLimit) {
    winplat::StartSleepMonitor(suspend_wait);
    ASSERT_EQ(winplat::WaitForSleepMonitor(), SleepMonitorState::Listening);
  }

  // `bus` plays logind: it owns the name and answers Inhibit as `fake` says.
  void PlayLogind(sd_bus* bus, FakeLogind& fake) {
    sd_bus_slot* added = nullptr;
    ASSERT_GE(sd_bus_add_object_vtable(bus, &added, kLoginPath, kLoginManager, kFakeManager, &fake), 0);
    m_manager.reset(added);
    Own(bus);
  }

  // Answers calls on `bus` until `fake` has had `count` Inhibit calls, or
  // 10 s of real time have passed; the number it has had.
  static std::size_t ServeInhibit(sd_bus* bus, const FakeLogind& fake, std::size_t count) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (fake.requests.size() < count && std::chrono::steady_clock::now() < deadline) {
      const int result = sd_bus_process(bus, nullptr);
      if (result < 0) break;
      if (result == 0) sd_bus_wait(bus, 100000);
    }
    sd_bus_flush(bus);
    return fake.requests.size();
  }

  // Runs the window's message loop until `count` power events have been
  // dispatched, or 10 s of real time have passed; returns what was heard.
  static std::vector<WPARAM> WaitForEvents(std::size_t count) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    for (;;) {
      MSG msg;
      while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&msg);
      if (g_events.size() >= count) break;
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) break;
      MsgWaitForMultipleObjects(0, nullptr, FALSE, static_cast<DWORD>(left.count()), QS_ALLINPUT);
    }
    std::vector<WPARAM> heard;
    heard.swap(g_events);
    return heard;
  }

  // Starts the monitor with the test's logind owning the name already, and
  // answers the monitor's first Inhibit; `limit` is its suspend wait.
  void ListenWithLogind(std::chrono::milliseconds limit = winplat::kSuspendWaitLimit) {
    m_logind = Connect();
    ASSERT_NE(m_logind, nullptr);
    PlayLogind(m_logind.get(), m_fake);
    StartListening(limit);
    ASSERT_EQ(ServeInhibit(m_logind.get(), m_fake, 1), 1u);
  }

  struct SlotUnref {
    void operator()(sd_bus_slot* slot) const { sd_bus_slot_unref(slot); }
  };
  PrivateBus m_bus;
  ScopedClass m_class{"SleepBusTestWindow", PowerProc};
  HWND m_window = nullptr;
  FakeLogind m_fake;
  Bus m_logind;
  std::unique_ptr<sd_bus_slot, SlotUnref> m_manager;  // dropped before the bus it is on
};

std::vector<WPARAM> Join(const std::vector<WPARAM>& first, const std::vector<WPARAM>& second) {
  std::vector<WPARAM> joined = first;
  joined.insert(joined.end(), second.begin(), second.end());
  return joined;
}

TEST_F(SleepMonitorOnABus, LogindsSuspendAndResumeReachATopLevelWindowInOrder) {
  enum class Taken { BeforeTheMonitorStarts, WhileItListens };
  for (const Taken taken : {Taken::BeforeTheMonitorStarts, Taken::WhileItListens}) {
    SCOPED_TRACE(taken == Taken::BeforeTheMonitorStarts ? "name taken before the monitor starts"
                                                        : "name taken while it listens");
    Bus logind = Connect();
    ASSERT_NE(logind, nullptr);
    if (taken == Taken::BeforeTheMonitorStarts) Own(logind.get());
    StartListening();
    if (taken == Taken::WhileItListens) Own(logind.get());
    SendPrepareForSleep(logind.get(), true);
    EXPECT_EQ(WaitForEvents(1), kSuspend);
    SendPrepareForSleep(logind.get(), false);
    EXPECT_EQ(WaitForEvents(2), kResume);
    winplat::StopSleepMonitor();
    EXPECT_EQ(winplat::GetSleepMonitorState(), SleepMonitorState::Ended);
  }
}

// Each intrusion is followed by logind's own PrepareForSleep(false): the
// window must hear that resume and nothing before it.
TEST_F(SleepMonitorOnABus, TheSignalFromAnyoneButTheOwnerOfLogindsNameIsIgnored) {
  Bus logind = Connect();
  Bus intruder = Connect();
  ASSERT_NE(logind, nullptr);
  ASSERT_NE(intruder, nullptr);
  Own(logind.get());
  StartListening();
  const std::string monitor = MonitorName(logind.get(), {UniqueName(logind.get()), UniqueName(intruder.get())});
  ASSERT_FALSE(monitor.empty());

  struct Intrusion {
    const char* what;
    void (*send)(sd_bus* logind, sd_bus* intruder, const std::string& monitor);
  };
  const Intrusion intrusions[] = {
      {"a broadcast from a connection that does not own the name",
       [](sd_bus*, sd_bus* intruder, const std::string&) { SendPrepareForSleep(intruder, true); }},
      {"the same sent to the monitor's connection alone",
       [](sd_bus*, sd_bus* intruder, const std::string& monitor) { SendPrepareForSleep(intruder, true, monitor); }},
      {"a forged NameOwnerChanged naming the intruder, then its signal to the monitor alone",
       [](sd_bus*, sd_bus* intruder, const std::string& monitor) {
         SendForgedOwnerChange(intruder, monitor, UniqueName(intruder));
         SendPrepareForSleep(intruder, true, monitor);
       }},
      {"from the owner, a body that is not one boolean",
       [](sd_bus* logind, sd_bus*, const std::string&) { SendPrepareForSleep(logind, true, "", "s"); }},
  };
  for (const Intrusion& intrusion : intrusions) {
    SCOPED_TRACE(intrusion.what);
    intrusion.send(logind.get(), intruder.get(), monitor);
    Settle(intruder.get());
    SendPrepareForSleep(logind.get(), false);
    EXPECT_EQ(WaitForEvents(2), kResume);
  }

  // The name passes to another connection: the one that held it is now as
  // any other, and the new owner is heard.
  ASSERT_GE(sd_bus_release_name(logind.get(), kLogin), 0);
  Own(intruder.get());
  SendPrepareForSleep(logind.get(), true);
  SendPrepareForSleep(logind.get(), true, monitor);
  Settle(logind.get());
  SendPrepareForSleep(intruder.get(), true);
  SendPrepareForSleep(intruder.get(), false);
  EXPECT_EQ(WaitForEvents(3), Join(kSuspend, kResume));
}

TEST_F(SleepMonitorOnABus, AStopWhileListeningEndsTheThreadQuietly) {
  setenv("WINPLAT_HOST_LOG", "1", 1);
  testing::internal::CaptureStderr();
  StartListening();
  winplat::StopSleepMonitor();
  EXPECT_EQ(winplat::GetSleepMonitorState(), SleepMonitorState::Ended);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << "a stop is no failure to report";
  // The bus is still there: a new start listens again.
  StartListening();
}

TEST_F(SleepMonitorOnABus, TheBusGoingAwayEndsTheThreadWithOneLine) {
  setenv("WINPLAT_HOST_LOG", "1", 1);
  testing::internal::CaptureStderr();
  StartListening();
  m_bus.Kill();
  // The thread leaves its loop by itself; one that spun on the dead
  // connection would keep this wait, and the test, until ctest's time limit.
  EXPECT_EQ(winplat::WaitForSleepMonitorToEnd(), SleepMonitorState::Ended);
  winplat::StopSleepMonitor();  // the thread has written its line when joined
  const std::string output = testing::internal::GetCapturedStderr();
  EXPECT_EQ(output.rfind("winplat: system bus lost (", 0), 0u) << output;
  EXPECT_EQ(output.find('\n'), output.size() - 1) << "one line: " << output;
}

const std::vector<std::string> kDelayLock = {"sleep delay"};

TEST_F(SleepMonitorOnABus, TheDelayLockIsLetGoOnlyOnceTheWindowHasHandledTheSuspendAndRetakenOnResume) {
  // A limit beyond the test's own waits: the window's handling must end it.
  ASSERT_NO_FATAL_FAILURE(ListenWithLogind(std::chrono::minutes(10)));
  sd_bus* logind = m_logind.get();
  const FakeLogind& fake = m_fake;
  EXPECT_EQ(fake.requests, kDelayLock);
  ASSERT_EQ(fake.locks.size(), 1u);
  g_watched_lock = fake.locks[0];

  SendPrepareForSleep(logind, true);
  EXPECT_EQ(WaitForEvents(1), kSuspend);
  g_order.push_back(LetGo(g_watched_lock, std::chrono::seconds(10)) ? "let go after" : "still held after");
  EXPECT_EQ(g_order, (std::vector<std::string>{"held as the handler began", "held as the handler returned",
                                               "let go after"}));

  SendPrepareForSleep(logind, false);
  EXPECT_EQ(WaitForEvents(2), kResume);
  ASSERT_EQ(ServeInhibit(logind, m_fake, 2), 2u);
  EXPECT_EQ(fake.requests, (std::vector<std::string>{"sleep delay", "sleep delay"}));
  ASSERT_EQ(fake.locks.size(), 2u);
  EXPECT_FALSE(LetGo(fake.locks[1])) << "the new lock is held";
  winplat::StopSleepMonitor();
  EXPECT_TRUE(LetGo(fake.locks[1], std::chrono::seconds(10))) << "a stop lets it go";
}

TEST_F(SleepMonitorOnABus, AWindowThatDoesNotHandleTheSuspendHoldsTheLockOnlyUpToTheLimit) {
  ASSERT_NO_FATAL_FAILURE(ListenWithLogind(std::chrono::milliseconds(20)));
  const FakeLogind& fake = m_fake;
  ASSERT_EQ(fake.locks.size(), 1u);
  SendPrepareForSleep(m_logind.get(), true);
  // This thread, the window's, retrieves nothing meanwhile.
  EXPECT_TRUE(LetGo(fake.locks[0], std::chrono::seconds(10)));
  EXPECT_TRUE(g_events.empty());
  EXPECT_EQ(WaitForEvents(1), kSuspend) << "the suspend is still delivered";
}

TEST_F(SleepMonitorOnABus, ARefusedLockLeavesTheMonitorListeningAndDeliveringWithOneLineEachTime) {
  setenv("WINPLAT_HOST_LOG", "1", 1);
  testing::internal::CaptureStderr();
  m_fake.refuse = true;
  ASSERT_NO_FATAL_FAILURE(ListenWithLogind());
  sd_bus* logind = m_logind.get();
  SendPrepareForSleep(logind, true);
  EXPECT_EQ(WaitForEvents(1), kSuspend);
  SendPrepareForSleep(logind, false);
  EXPECT_EQ(WaitForEvents(2), kResume);
  ASSERT_EQ(ServeInhibit(logind, m_fake, 2), 2u) << "asked again after the resume";
  // The second refusal reaches the monitor before what follows it.
  SendPrepareForSleep(logind, true);
  EXPECT_EQ(WaitForEvents(1), kSuspend);
  EXPECT_EQ(winplat::GetSleepMonitorState(), SleepMonitorState::Listening);
  winplat::StopSleepMonitor();
  const std::string output = testing::internal::GetCapturedStderr();
  // One line for each refusal.
  std::stringstream lines(output);
  std::string line;
  std::size_t count = 0;
  while (std::getline(lines, line)) {
    EXPECT_EQ(line.rfind("winplat: no sleep delay lock from logind (refused by the test); ", 0), 0u) << line;
    ++count;
  }
  EXPECT_EQ(count, 2u) << output;
}

}  // namespace
