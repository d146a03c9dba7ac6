// Thread timers and window timers on the virtual clock: periods, coalescing, killing, timer procedures.
#include "user_test_support.h"

#include <winplat/clock.h>
#include <winplat/msg.h>
#include <winplat/time.h>
#include <winplat/window.h>

#include <gtest/gtest.h>

#include <vector>

using namespace user_test;

namespace {

// All WM_TIMER messages waiting now, as (hwnd, id).
std::vector<std::pair<HWND, UINT_PTR>> TakeTimerMessages() {
  // A due timer yields one message however many periods have passed, so the length of the list is
  // the number of due timers. A pending quit would pass this range as well, so callers must not
  // have one waiting.
  std::vector<std::pair<HWND, UINT_PTR>> seen;
  MSG msg;
  while (PeekMessageA(&msg, nullptr, WM_TIMER, WM_TIMER, PM_REMOVE)) seen.emplace_back(msg.hwnd, msg.wParam);
  return seen;
}

// The class stays registered after the window is gone, so each caller passes a name of its own. A
// failure shows up as a null window.
HWND MakeWindow(const char* class_name) {
  WNDCLASSA wc{};
  wc.lpfnWndProc = DefWindowProcA;
  wc.lpszClassName = class_name;
  RegisterClassA(&wc);
  return CreateWindowExA(0, class_name, "", 0, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
}

// The worker's loop: wait for an event or input, then take every message.
TEST(Timers, OneSecondThreadTimerFiresNinetyTimesInNinetyVirtualSeconds) {
  winplat::VirtualClock clock;
  // Lives outside the clock's run because the times are checked after the fresh thread has ended.
  std::vector<DWORD> fired_at;
  clock.Run([&] {
    OnFreshThread([&] {
      // No one sets this event, so the wait below can end only through input. With one handle,
      // input is reported as WAIT_OBJECT_0 + 1.
      Handle never = MakeEvent();
      GetQueueStatus(QS_ALLEVENTS);
      const DWORD start = GetTickCount();
      const UINT_PTR id = SetTimer(nullptr, 0, 1000, nullptr);
      ASSERT_NE(id, 0u);
      HANDLE handles[] = {never.get()};
      while (fired_at.size() < 90) {
        MSG msg;
        // The queue is emptied before the next wait because MsgWaitForMultipleObjects wakes for
        // new input and may not return for input that was already seen.
        while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
          ASSERT_EQ(msg.message, WM_TIMER);
          ASSERT_EQ(msg.hwnd, nullptr);
          ASSERT_EQ(msg.wParam, id);
          fired_at.push_back(GetTickCount() - start);
        }
        // Leaves before another wait: that wait would move the clock on to 91 seconds and break
        // both checks of the elapsed time.
        if (fired_at.size() >= 90) break;
        ASSERT_EQ(MsgWaitForMultipleObjects(1, handles, FALSE, INFINITE, QS_ALLINPUT), WAIT_OBJECT_0 + 1);
      }
      EXPECT_TRUE(KillTimer(nullptr, id));
      EXPECT_EQ(GetTickCount() - start, 90000u);
    });
  });
  ASSERT_EQ(fired_at.size(), 90u);
  // Entry 0 must be 1000 and entry 89 must be 90000, so a period that drifted by even one
  // millisecond would be caught.
  for (std::size_t i = 0; i < fired_at.size(); ++i) EXPECT_EQ(fired_at[i], (i + 1) * 1000) << i;
  EXPECT_EQ(clock.Elapsed(), std::chrono::seconds(90));
}

// A window procedure has no parameter for test data, so the log is reached through this pointer.
// It points to a vector owned by the running test and is null at other times.
std::vector<std::pair<UINT_PTR, DWORD>>* g_window_timer_calls = nullptr;

// Logs the timer id and the tick at which the message is handled, then passes the message on, so
// the window otherwise behaves like a default one.
LRESULT TimerWindowProc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_TIMER && g_window_timer_calls != nullptr) g_window_timer_calls->emplace_back(wparam, GetTickCount());
  return DefWindowProcA(hwnd, message, wparam, lparam);
}

// The status window's shape: a 5000 ms window timer served by GetMessageA
// and DispatchMessageA.
TEST(Timers, WindowTimerReachesTheWindowProcedureThroughTheMessageLoop) {
  winplat::VirtualClock clock;
  std::vector<std::pair<UINT_PTR, DWORD>> calls;
  g_window_timer_calls = &calls;
  clock.Run([&] {
    OnFreshThread([&] {
      WNDCLASSA wc{};
      wc.lpfnWndProc = TimerWindowProc;
      wc.lpszClassName = "TimerLoop";
      RegisterClassA(&wc);
      HWND window = CreateWindowExA(0, "TimerLoop", "", 0, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
      const DWORD start = GetTickCount();
      // A window timer keeps the id it was given and SetTimer returns that id; for a thread timer
      // the layer picks the id.
      ASSERT_EQ(SetTimer(window, 1, 5000, nullptr), 1u);
      MSG msg;
      while (calls.size() < 3 && GetMessageA(&msg, nullptr, 0, 0) > 0) DispatchMessageA(&msg);
      ASSERT_EQ(calls.size(), 3u);
      // With a 5000 ms period the three calls are due at 5000, 10000 and 15000 ms after the start.
      for (std::size_t i = 0; i < calls.size(); ++i) {
        EXPECT_EQ(calls[i].first, 1u);
        EXPECT_EQ(calls[i].second - start, (i + 1) * 5000);
      }
      DestroyWindow(window);
    });
  });
  g_window_timer_calls = nullptr;
}

// Both calls ask for id 77 with no window. They must give two separate timers, so a caller has to
// keep the returned id to be able to kill its timer.
TEST(Timers, ThreadTimerIdsAreTheLayersAndDistinct) {
  OnFreshThread([&] {
    GetQueueStatus(QS_ALLEVENTS);
    const UINT_PTR a = SetTimer(nullptr, 77, 500, nullptr);
    const UINT_PTR b = SetTimer(nullptr, 77, 500, nullptr);
    EXPECT_NE(a, 0u);
    EXPECT_NE(b, 0u);
    EXPECT_NE(a, b) << "the id argument of a thread timer is ignored";
    EXPECT_TRUE(KillTimer(nullptr, a));
    EXPECT_TRUE(KillTimer(nullptr, b));
    SetLastError(0);
    // The timer was killed just above, so a second kill finds no timer and says so.
    EXPECT_FALSE(KillTimer(nullptr, a));
    EXPECT_EQ(GetLastError(), ERROR_TIMER_NOT_FOUND);
  });
}

// Timer 5 passes its period at 100, 200 and so on up to 1000, timer 6 at 250, 500, 750 and 1000.
// Each still gives one message, and timer 5 comes first.
TEST(Timers, MissedPeriodsCoalesceIntoOneMessagePerTimer) {
  winplat::VirtualClock clock;
  clock.Run([&] {
    OnFreshThread([&] {
      HWND window = MakeWindow("TimerCoalesce");
      ASSERT_NE(window, nullptr);
      ASSERT_EQ(SetTimer(window, 5, 100, nullptr), 5u);
      ASSERT_EQ(SetTimer(window, 6, 250, nullptr), 6u);
      Sleep(1050);  // ten periods of timer 5, four of timer 6, nobody retrieving
      auto seen = TakeTimerMessages();
      ASSERT_EQ(seen.size(), 2u);
      EXPECT_EQ(seen[0], std::make_pair(window, UINT_PTR{5}));
      EXPECT_EQ(seen[1], std::make_pair(window, UINT_PTR{6}));
      EXPECT_TRUE(TakeTimerMessages().empty()) << "removal starts the next period";
      // After 100 ms more timer 5 is due again, while timer 6 with its 250 ms period is not, so
      // one message is expected.
      Sleep(100);
      seen = TakeTimerMessages();
      ASSERT_EQ(seen.size(), 1u);
      EXPECT_EQ(seen[0].second, 5u);
      DestroyWindow(window);
    });
  });
}

// The clock does not move between the peek and the removal, so the message taken by
// TakeTimerMessages is the tick already seen and not one of a later period.
TEST(Timers, PeekWithoutRemovingKeepsTheTimerDue) {
  winplat::VirtualClock clock;
  clock.Run([&] {
    OnFreshThread([&] {
      GetQueueStatus(QS_ALLEVENTS);
      const UINT_PTR id = SetTimer(nullptr, 0, 200, nullptr);
      Sleep(200);
      MSG msg;
      ASSERT_TRUE(PeekMessageA(&msg, nullptr, 0, 0, PM_NOREMOVE));
      EXPECT_EQ(msg.message, WM_TIMER);
      EXPECT_EQ(TakeTimerMessages().size(), 1u);
      KillTimer(nullptr, id);
    });
  });
}

// Three ways for a timer to lose a tick: it is killed, it is set again under the same id, or its
// window is destroyed.
TEST(Timers, KilledOrReplacedTimersDeliverNothingStale) {
  winplat::VirtualClock clock;
  clock.Run([&] {
    OnFreshThread([&] {
      HWND window = MakeWindow("TimerKill");
      SetTimer(window, 1, 100, nullptr);
      // At 150 ms the tick of 100 ms is due but has not been retrieved, which is the state the
      // kill has to clean up.
      Sleep(150);
      EXPECT_TRUE(KillTimer(window, 1));
      EXPECT_TRUE(TakeTimerMessages().empty()) << "a due tick of a killed timer does not come";

      // Setting the same id again restarts its period.
      SetTimer(window, 2, 100, nullptr);
      Sleep(90);
      // Sets timer 2 again 90 ms into its period. After 90 ms more the first setting would be
      // overdue at 180 ms, but the new one has 10 ms to go, so no message may be there yet.
      SetTimer(window, 2, 100, nullptr);
      Sleep(90);
      EXPECT_TRUE(TakeTimerMessages().empty());
      Sleep(10);
      EXPECT_EQ(TakeTimerMessages().size(), 1u);

      // Destroying the window ends its timers.
      DestroyWindow(window);
      // Long enough for five periods of timer 2, had it outlived its window.
      Sleep(500);
      EXPECT_TRUE(TakeTimerMessages().empty());
    });
  });
}

// The timer is due before the post and the quit request are made, yet it comes last: posted
// messages first, then the quit, then timers.
TEST(Timers, PostedAndQuitMessagesComeBeforeADueTimer) {
  winplat::VirtualClock clock;
  clock.Run([&] {
    OnFreshThread([&] {
      GetQueueStatus(QS_ALLEVENTS);
      SetTimer(nullptr, 0, 100, nullptr);
      Sleep(100);
      PostThreadMessageA(GetCurrentThreadId(), WM_USER, 0, 0);
      PostQuitMessage(0);
      MSG msg;
      std::vector<UINT> order;
      while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) order.push_back(msg.message);
      EXPECT_EQ(order, (std::vector<UINT>{WM_USER, WM_QUIT, WM_TIMER}));
    });
  });
}

// The same arrangement as g_window_timer_calls, for timer procedures: they receive no test data
// either, so the running test lends its vector through this pointer.
std::vector<std::pair<UINT_PTR, DWORD>>* g_proc_calls = nullptr;

// Stores the tick passed in by the dispatcher rather than reading the clock, so the test also
// checks that argument.
void RecordTimerProc(HWND, UINT message, UINT_PTR id, DWORD tick) {
  if (message == WM_TIMER && g_proc_calls != nullptr) g_proc_calls->emplace_back(id, tick);
}

// Must not be called in this test. The added 1000 would tell its entry apart from one made by
// RecordTimerProc.
void OtherTimerProc(HWND, UINT, UINT_PTR id, DWORD tick) {
  if (g_proc_calls != nullptr) g_proc_calls->emplace_back(id + 1000, tick);
}

// A timer message carries a procedure's address in lParam, and anyone can post such a message.
// Dispatching must therefore call the address only if it belongs to a live timer.
TEST(Timers, DispatchCallsOnlyALiveTimersProcedure) {
  winplat::VirtualClock clock;
  std::vector<std::pair<UINT_PTR, DWORD>> calls;
  g_proc_calls = &calls;
  clock.Run([&] {
    OnFreshThread([&] {
      GetQueueStatus(QS_ALLEVENTS);
      const DWORD start = GetTickCount();
      const UINT_PTR id = SetTimer(nullptr, 0, 300, RecordTimerProc);
      Sleep(300);
      MSG msg;
      ASSERT_TRUE(PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE));
      // The procedure travels in lParam; as the message has no window, DispatchMessageA has
      // nothing else to go by.
      EXPECT_EQ(msg.lParam, reinterpret_cast<LPARAM>(&RecordTimerProc));
      DispatchMessageA(&msg);
      ASSERT_EQ(calls.size(), 1u);
      EXPECT_EQ(calls[0].first, id);
      EXPECT_EQ(calls[0].second - start, 300u);

      // A posted WM_TIMER naming a procedure of no timer calls nothing.
      PostThreadMessageA(GetCurrentThreadId(), WM_TIMER, id, reinterpret_cast<LPARAM>(&OtherTimerProc));
      ASSERT_TRUE(PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE));
      DispatchMessageA(&msg);
      // The posted message used the id of a live timer but another procedure. A matching id is not
      // enough, so the count stays at 1.
      EXPECT_EQ(calls.size(), 1u);
      KillTimer(nullptr, id);
    });
  });
  g_proc_calls = nullptr;
}

// A timer belongs to the thread that owns its window. A live window of another thread gives
// ERROR_ACCESS_DENIED, while a handle that names no window gives ERROR_INVALID_WINDOW_HANDLE.
TEST(Timers, AnotherThreadsWindowTakesNoTimer) {
  winplat::VirtualClock clock;
  clock.Run([] {
    Handle made = MakeEvent();
    Handle done = MakeEvent();
    // Written by the owner before it sets made and read here after the wait on that event, which
    // is what orders the two accesses.
    HWND window = nullptr;
    Handle owner = StartThread([&] {
      window = MakeWindow("TimerForeign");
      SetEvent(made.get());
      // Keeps the window alive during the test's calls. The owner also has to destroy it, since a
      // window can be destroyed only by the thread that created it.
      WaitForSingleObject(done.get(), INFINITE);
      DestroyWindow(window);
      return DWORD{0};
    });
    WaitForSingleObject(made.get(), INFINITE);
    SetLastError(0);
    EXPECT_EQ(SetTimer(window, 1, 100, nullptr), 0u);
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    SetLastError(0);
    EXPECT_EQ(SetTimer(reinterpret_cast<HWND>(0x7777), 1, 100, nullptr), 0u);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_WINDOW_HANDLE);
    // Has to come before the wait on the owner, which is itself waiting for this event; the other
    // way round neither would go on.
    SetEvent(done.get());
    WaitForSingleObject(owner.get(), INFINITE);
  });
}

}  // namespace
