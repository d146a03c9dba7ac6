// The sleep monitor: PrepareForSleep turned into power broadcasts, its setting, and its thread without a bus.
#include "shell/sleep_monitor.h"
#include "temp_dir.h"
#include "user_test_support.h"

#include <winplat/host.h>
#include <winplat/msg.h>
#include <winplat/window.h>

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using namespace user_test;
using winplat::SleepMonitorState;
using winplat::SleepPhase;

namespace {

// Power events as the windows' procedure saw them.
std::mutex g_seen_mutex;
std::vector<Logged> g_seen;

LRESULT CALLBACK RecordingProc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_POWERBROADCAST) {
    std::lock_guard<std::mutex> guard(g_seen_mutex);
    g_seen.push_back({hwnd, message, wparam, lparam});
    return TRUE;
  }
  return DefWindowProcA(hwnd, message, wparam, lparam);
}

std::vector<Logged> Seen() {
  std::lock_guard<std::mutex> guard(g_seen_mutex);
  return g_seen;
}

// A thread that owns a top-level window with a child and pumps its queue
// until WM_QUIT, as the device's worker does with its power window.
class WindowThread {
 public:
  WindowThread() {
    m_thread = StartThread(
        [this] {
          m_window = CreateWindowExA(0, "SleepTestWindow", "", 0, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
          m_child = CreateWindowExA(0, "SleepTestWindow", "", WS_CHILD, 0, 0, 0, 0, m_window, nullptr, nullptr,
                                    nullptr);
          SetEvent(m_ready.get());
          MSG msg;
          while (GetMessageA(&msg, nullptr, 0, 0) > 0) DispatchMessageA(&msg);
          DestroyWindow(m_window);
          return DWORD{0};
        },
        &m_thread_id);
    WaitForSingleObject(m_ready.get(), INFINITE);
  }
  // Everything posted before this call has been dispatched when it returns.
  void Finish() {
    PostThreadMessageA(m_thread_id, WM_QUIT, 0, 0);
    WaitForSingleObject(m_thread.get(), INFINITE);
  }
  HWND Window() const { return m_window; }
  HWND Child() const { return m_child; }

 private:
  ScopedClass m_class{"SleepTestWindow", RecordingProc};
  Handle m_ready = MakeEvent();
  Handle m_thread;
  DWORD m_thread_id = 0;
  HWND m_window = nullptr;
  HWND m_child = nullptr;
};

TEST(SleepMonitorDelivery, SleepAndWakeReachATopLevelWindowOfAnotherThreadAsTheLinkExpects) {
  WindowThread thread;
  ASSERT_NE(thread.Window(), nullptr);
  ASSERT_NE(thread.Child(), nullptr);
  EXPECT_EQ(winplat::DeliverPrepareForSleep(SleepPhase::Starting), 1u);
  EXPECT_EQ(winplat::DeliverPrepareForSleep(SleepPhase::Ended), 2u);
  thread.Finish();
  // No query before the suspend: the system has decided already. The link
  // parks on PBT_APMSUSPEND and comes back on PBT_APMRESUMESUSPEND, which
  // follows the automatic resume as it does on the original desktop.
  const std::vector<Logged> expected = {
      {thread.Window(), WM_POWERBROADCAST, PBT_APMSUSPEND, 0},
      {thread.Window(), WM_POWERBROADCAST, PBT_APMRESUMEAUTOMATIC, 0},
      {thread.Window(), WM_POWERBROADCAST, PBT_APMRESUMESUSPEND, 0},
  };
  EXPECT_EQ(Seen(), expected) << "the child window hears nothing";
}

TEST(SleepMonitorDelivery, WithoutWindowsNothingIsReached) {
  EXPECT_EQ(winplat::DeliverPrepareForSleep(SleepPhase::Starting), 0u);
  EXPECT_EQ(winplat::DeliverPrepareForSleep(SleepPhase::Ended), 0u);
}

// A thread with a top-level window whose procedure makes a suspend take a
// while, and a way to let the thread go on, for the suspend wait.
std::mutex g_order_mutex;
std::vector<std::string> g_order;
bool g_nested_loop = false;

void Note(const std::string& event) {
  std::lock_guard<std::mutex> guard(g_order_mutex);
  g_order.push_back(event);
}

std::vector<std::string> Order() {
  std::lock_guard<std::mutex> guard(g_order_mutex);
  return g_order;
}

LRESULT CALLBACK SlowSuspendProc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_APP) {
    Note("nested message handled");
    return 0;
  }
  if (message == WM_POWERBROADCAST && wparam == PBT_APMSUSPEND) {
    if (g_nested_loop) {
      // A loop of its own inside the handler, as a modal one would be.
      PostMessageA(hwnd, WM_APP, 0, 0);
      MSG msg;
      while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&msg);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    Note("handler returns");
    return TRUE;
  }
  return DefWindowProcA(hwnd, message, wparam, lparam);
}

// What the window's thread does once the suspend is posted.
enum class Behaviour {
  Dispatches,
  DispatchesWithANestedLoop,
  EndsWithoutRetrieving,
  DestroysTheWindowFirst,
  RemovesAndRetrievesSomethingElse,
};

class SuspendWindowThread {
 public:
  explicit SuspendWindowThread(Behaviour behaviour) {
    m_thread = StartThread(
        [this, behaviour] {
          HWND window = CreateWindowExA(0, "SleepSuspendWindow", "", 0, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
          SetEvent(m_ready.get());
          WaitForSingleObject(m_go.get(), INFINITE);
          if (behaviour != Behaviour::Dispatches && behaviour != Behaviour::DispatchesWithANestedLoop) {
            // The suspend is in the queue, not yet retrieved.
            MsgWaitForMultipleObjects(0, nullptr, FALSE, INFINITE, QS_POSTMESSAGE);
          }
          MSG msg;
          switch (behaviour) {
            case Behaviour::EndsWithoutRetrieving:
              return DWORD{0};
            case Behaviour::DestroysTheWindowFirst:
              DestroyWindow(window);
              window = nullptr;
              break;
            case Behaviour::RemovesAndRetrievesSomethingElse:
              PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE);
              PostMessageA(window, WM_APP + 1, 0, 0);
              break;
            default:
              break;
          }
          while (GetMessageA(&msg, nullptr, 0, 0) > 0) DispatchMessageA(&msg);
          if (window != nullptr) DestroyWindow(window);
          return DWORD{0};
        },
        &m_thread_id);
    WaitForSingleObject(m_ready.get(), INFINITE);
  }
  ~SuspendWindowThread() {
    Go();
    PostThreadMessageA(m_thread_id, WM_QUIT, 0, 0);
    WaitForSingleObject(m_thread.get(), INFINITE);
  }
  void Go() { SetEvent(m_go.get()); }

 private:
  ScopedClass m_class{"SleepSuspendWindow", SlowSuspendProc};
  Handle m_ready = MakeEvent();
  Handle m_go = MakeEvent();
  Handle m_thread;
  DWORD m_thread_id = 0;
};

// The wait ends when the window has handled the suspend or will never
// handle it. Its limit is far beyond the cases' own run (a few handlers of
// 50 ms): reaching it would be the fault.
TEST(SleepMonitorSuspendWait, EndsOnceTheWindowHasHandledTheSuspendOrNeverWill) {
  struct Case {
    const char* what;
    Behaviour behaviour;
    std::vector<std::string> order;
  };
  const Case cases[] = {
      {"dispatched", Behaviour::Dispatches, {"handler returns", "wait ends"}},
      {"dispatched, with a loop inside the handler", Behaviour::DispatchesWithANestedLoop,
       {"nested message handled", "handler returns", "wait ends"}},
      {"its thread ends before retrieving it", Behaviour::EndsWithoutRetrieving, {"wait ends"}},
      {"its window is destroyed before retrieving it", Behaviour::DestroysTheWindowFirst, {"wait ends"}},
      {"removed, then something else retrieved", Behaviour::RemovesAndRetrievesSomethingElse, {"wait ends"}},
  };
  for (const Case& each : cases) {
    SCOPED_TRACE(each.what);
    {
      std::lock_guard<std::mutex> guard(g_order_mutex);
      g_order.clear();
      g_nested_loop = each.behaviour == Behaviour::DispatchesWithANestedLoop;
    }
    SuspendWindowThread thread(each.behaviour);
    thread.Go();
    EXPECT_TRUE(winplat::DeliverSuspendAndWait(std::chrono::seconds(10)));
    Note("wait ends");
    EXPECT_EQ(Order(), each.order);
  }
}

TEST(SleepMonitorSuspendWait, AThreadThatDoesNotRetrieveIsWaitedForOnlyUpToTheLimit) {
  {
    std::lock_guard<std::mutex> guard(g_order_mutex);
    g_order.clear();
    g_nested_loop = false;
  }
  SuspendWindowThread thread(Behaviour::Dispatches);
  EXPECT_FALSE(winplat::DeliverSuspendAndWait(std::chrono::milliseconds(20)));
  Note("wait ends");
  // Let go, the thread still handles it.
  thread.Go();
  EXPECT_TRUE(winplat::DeliverSuspendAndWait(std::chrono::seconds(10)));
  EXPECT_EQ(Order(), (std::vector<std::string>{"wait ends", "handler returns", "handler returns"}));
}

TEST(SleepMonitorSetting, OnlyZeroTurnsItOff) {
  struct Case {
    const char* setting;
    bool wanted;
  };
  for (const Case& each : {Case{nullptr, true}, Case{"0", false}, Case{"1", true}, Case{"", true},
                           Case{"00", true}, Case{"no", true}}) {
    EXPECT_EQ(winplat::SleepMonitorWanted(each.setting), each.wanted) << (each.setting ? each.setting : "(unset)");
  }
}

// The monitor's thread against a bus address that the test controls; no
// D-Bus daemon is involved.
class SleepMonitorThread : public ::testing::Test {
 protected:
  void SetUp() override {
    unsetenv("WINPLAT_SLEEP_MONITOR");
    unsetenv("WINPLAT_HOST_LOG");
    m_socket_path = m_dir.Path("bus");
    UseBus("unix:path=" + m_socket_path);  // nothing listens there yet
  }
  void TearDown() override {
    winplat::StopSleepMonitor();
    if (m_listener >= 0) close(m_listener);
    unlink(m_socket_path.c_str());
    unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
    unsetenv("WINPLAT_HOST_LOG");
    unsetenv("WINPLAT_SLEEP_MONITOR");
  }
  static void UseBus(const std::string& address) { setenv("DBUS_SYSTEM_BUS_ADDRESS", address.c_str(), 1); }

  // A socket that takes connections and never speaks.
  void Listen() {
    m_listener = socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(m_listener, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    ASSERT_LT(m_socket_path.size(), sizeof address.sun_path);
    std::memcpy(address.sun_path, m_socket_path.c_str(), m_socket_path.size() + 1);
    ASSERT_EQ(bind(m_listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(listen(m_listener, 4), 0);
  }

  recvdev_test::TempDir m_dir;
  std::string m_socket_path;
  int m_listener = -1;
};

TEST_F(SleepMonitorThread, WithoutABusItEndsQuietlyUnlessHostLoggingIsOn) {
  for (const bool log : {false, true}) {
    SCOPED_TRACE(log ? "WINPLAT_HOST_LOG set" : "WINPLAT_HOST_LOG unset");
    if (log) setenv("WINPLAT_HOST_LOG", "1", 1);
    testing::internal::CaptureStderr();
    winplat::StartSleepMonitor();
    const SleepMonitorState state = winplat::WaitForSleepMonitor();
    winplat::StopSleepMonitor();
    const std::string output = testing::internal::GetCapturedStderr();
    EXPECT_EQ(state, SleepMonitorState::NoBus);
    EXPECT_EQ(winplat::GetSleepMonitorState(), SleepMonitorState::NoBus);
    if (log) {
      EXPECT_EQ(output.rfind("winplat: no system bus (", 0), 0u) << output;
      EXPECT_EQ(output.find('\n'), output.size() - 1) << "one line: " << output;
    } else {
      EXPECT_EQ(output, "");
    }
  }
}

TEST_F(SleepMonitorThread, ItEndsByItselfOnlyOnceUntilStopped) {
  winplat::StartSleepMonitor();
  ASSERT_EQ(winplat::WaitForSleepMonitor(), SleepMonitorState::NoBus);
  setenv("WINPLAT_HOST_LOG", "1", 1);
  testing::internal::CaptureStderr();
  winplat::StartSleepMonitor();  // the ended thread is not tried again
  EXPECT_EQ(winplat::WaitForSleepMonitor(), SleepMonitorState::NoBus);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST_F(SleepMonitorThread, TheSettingKeepsItOffAndTheDefaultHostStartsIt) {
  setenv("WINPLAT_SLEEP_MONITOR", "0", 1);
  { winplat::DefaultHost host; }
  EXPECT_EQ(winplat::GetSleepMonitorState(), SleepMonitorState::Disabled);
  EXPECT_EQ(winplat::WaitForSleepMonitor(), SleepMonitorState::Disabled);
  unsetenv("WINPLAT_SLEEP_MONITOR");
  { winplat::DefaultHost host; }
  EXPECT_EQ(winplat::WaitForSleepMonitor(), SleepMonitorState::NoBus) << "the host started it; it found no bus";
}

TEST_F(SleepMonitorThread, StopWakesAThreadWaitingOnABusThatNeverAnswers) {
  Listen();
  setenv("WINPLAT_HOST_LOG", "1", 1);
  testing::internal::CaptureStderr();
  winplat::StartSleepMonitor();
  const int peer = accept(m_listener, nullptr, nullptr);
  ASSERT_GE(peer, 0);
  // The client's first bytes: it is now waiting for the bus's answer.
  char first[64];
  EXPECT_GT(read(peer, first, sizeof first), 0);
  EXPECT_EQ(winplat::GetSleepMonitorState(), SleepMonitorState::Connecting);
  winplat::StopSleepMonitor();
  EXPECT_EQ(winplat::GetSleepMonitorState(), SleepMonitorState::Ended);
  char rest[256];
  ssize_t got = 0;
  while ((got = read(peer, rest, sizeof rest)) > 0) {
  }
  EXPECT_EQ(got, 0) << "the client's side is shut";
  close(peer);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << "a stop is no failure to report";
}

}  // namespace
