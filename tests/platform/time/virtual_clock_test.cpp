// The virtual clock: time jumps when all members wait, manual steps, wall time and deadlock reports.
#include "sync/test_threads.h"
#include "time/clock.h"

#include <winplat/clock.h>
#include <winplat/sync.h>
#include <winplat/time.h>

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

using namespace winplat_test;
using std::chrono::milliseconds;

namespace {

// The worker's one-second tick, with other members parked meanwhile: one on
// an event for the whole run, one in a sleep far beyond it.
TEST(VirtualClock, OneSecondPeriodicWakeRunsNinetyTimesInNinetySeconds) {
  winplat::VirtualClock bubble;
  bubble.Run([&] {
    Handle parked = NewEvent(true, false);
    // This wait has no deadline, so it gives the clock nothing to jump to. It ends only through
    // the SetEvent below.
    Handle waiter = StartThread([&] { return WaitForSingleObject(parked.get(), INFINITE); });
    // Its deadline lies at one hour. The clock must jump to the nearest deadline, not to this one,
    // or the ticker would see a step other than 1000.
    Handle sleeper = StartThread([] {
      Sleep(3600 * 1000);
      return DWORD{0};
    });
    Handle ticker = StartThread([] {
      const DWORD start = GetTickCount();
      DWORD last = start;
      DWORD wakes = 0;
      // Unsigned subtraction keeps this right across a tick wrap. The loop sleeps at 0, 1000 and
      // so on up to 89000, and leaves at 90000 after 90 wakes.
      while (GetTickCount() - start < 90000) {
        Sleep(1000);
        const DWORD now = GetTickCount();
        // 0xFFFF can't be mistaken for the expected count of 90, so one early or late wake shows
        // up in the exit code.
        if (now - last != 1000) return DWORD{0xFFFF};
        last = now;
        ++wakes;
      }
      return wakes;
    });
    // The body is a member too. While it waits here all members are blocked, which is what lets
    // time jump.
    EXPECT_EQ(WaitForSingleObject(ticker.get(), INFINITE), WAIT_OBJECT_0);
    EXPECT_EQ(ExitCodeOf(ticker.get()), 90u);
    EXPECT_EQ(bubble.Elapsed(), milliseconds(90000));
    EXPECT_EQ(ExitCodeOf(waiter.get()), STILL_ACTIVE);
    SetEvent(parked.get());
    // Run waits for its members to end. Left asleep, this thread would carry virtual time on to
    // one hour first.
    TerminateThread(sleeper.get(), 0);
    WaitForSingleObject(waiter.get(), INFINITE);
  });
}

// Two members with different periods: the order of their wake-ups is fixed
// by virtual time alone.
TEST(VirtualClock, InterleavingIsDeterministic) {
  // Each call builds a fresh bubble and log, so no round inherits time or entries from the one
  // before.
  auto run_once = [] {
    std::mutex mutex;
    std::vector<std::string> log;
    winplat::VirtualClock bubble;
    bubble.Run([&] {
      auto stepper = [&](const char* name, DWORD period, int steps) {
        // Name, period and steps are copied because the thread outlives this call of `stepper`.
        // The log and mutex are shared by reference and live until Run has returned.
        return StartThread([&, name, period, steps] {
          for (int i = 0; i < steps; ++i) {
            Sleep(period);
            // Taken after the sleep, so the lock is held just for the push and never while virtual
            // time passes.
            std::lock_guard<std::mutex> guard(mutex);
            log.push_back(std::string(name) + "@" + std::to_string(GetTickCount()));
          }
          return DWORD{0};
        });
      };
      Handle a = stepper("a", 300, 4);
      Handle b = stepper("b", 500, 2);
      WaitForSingleObject(a.get(), INFINITE);
      WaitForSingleObject(b.get(), INFINITE);
    });
    return log;
  };
  // The periods of 300 and 500 would first meet at 1500. With 4 and 2 steps the last wakes are at
  // 1200 and 1000, so no two entries share an instant.
  const std::vector<std::string> expected = {"a@300", "b@500", "a@600", "a@900", "b@1000", "a@1200"};
  // Repeated because the real scheduler may run the threads differently each time, and the log
  // must not show it.
  for (int round = 0; round < 5; ++round) {
    std::vector<std::string> log = run_once();
    // Wake-ups at the same instant may come in either order; there are none here.
    EXPECT_EQ(log, expected);
  }
}

TEST(VirtualClock, TickCountStartsWhereToldAndWraps) {
  winplat::VirtualClockOptions options;
  // 256 ms before the 32-bit count wraps to zero.
  options.tick_start = 0xFFFFFF00u;
  winplat::VirtualClock bubble(options);
  bubble.Run([] {
    const DWORD start = GetTickCount();
    EXPECT_EQ(start, 0xFFFFFF00u);
    // 0xFFFFFF00 + 0x200 is 0x100000100, which leaves 0x100 in 32 bits. The unsigned difference
    // below still gives the 0x200 slept.
    Sleep(0x200);
    EXPECT_EQ(GetTickCount(), 0x100u);
    EXPECT_EQ(GetTickCount() - start, 0x200u);
  });
}

// One start time, a span to sleep and the wall time due afterwards. SYSTEMTIME puts the weekday,
// with Sunday as 0, between month and day, so {2026, 12, 4, 31, ...} is Thursday, 31 December.
struct WallCase {
  SYSTEMTIME start;
  DWORD advance_ms;
  SYSTEMTIME expected;
};

TEST(VirtualClock, WallClockRunsWithVirtualTimeAcrossCalendarBoundaries) {
  const WallCase cases[] = {
      // year change; 1 January 2027 is a Friday
      {{2026, 12, 4, 31, 23, 59, 59, 500}, 600, {2027, 1, 5, 1, 0, 0, 0, 100}},
      // leap day
      {{2024, 2, 3, 28, 12, 0, 0, 0}, 86400000, {2024, 2, 4, 29, 12, 0, 0, 0}},
      // no leap day in 2100
      {{2100, 2, 0, 28, 23, 0, 0, 0}, 3600000, {2100, 3, 1, 1, 0, 0, 0, 0}},
      // 90 seconds, the watchdog's span
      {{2026, 12, 2, 22, 3, 0, 0, 0}, 90000, {2026, 12, 2, 22, 3, 1, 30, 0}},
  };
  for (const WallCase& c : cases) {
    SCOPED_TRACE(std::to_string(c.start.wYear) + "-" + std::to_string(c.start.wMonth) + "-" +
                 std::to_string(c.start.wDay));
    winplat::VirtualClockOptions options;
    options.wall_start = c.start;
    winplat::VirtualClock bubble(options);
    bubble.Run([&] {
      // The only member sleeps, so even the one-day case passes by a jump of the clock and not in
      // real time.
      Sleep(c.advance_ms);
      SYSTEMTIME local{}, utc{};
      GetLocalTime(&local);
      GetSystemTime(&utc);
      // Both calls must give the same fields: wall_start applies to local and UTC time alike,
      // whatever the machine's time zone.
      for (const SYSTEMTIME& t : {local, utc}) {
        EXPECT_EQ(t.wYear, c.expected.wYear);
        EXPECT_EQ(t.wMonth, c.expected.wMonth);
        EXPECT_EQ(t.wDay, c.expected.wDay);
        EXPECT_EQ(t.wDayOfWeek, c.expected.wDayOfWeek);
        EXPECT_EQ(t.wHour, c.expected.wHour);
        EXPECT_EQ(t.wMinute, c.expected.wMinute);
        EXPECT_EQ(t.wSecond, c.expected.wSecond);
        EXPECT_EQ(t.wMilliseconds, c.expected.wMilliseconds);
      }
    });
  }
}

TEST(VirtualClock, DeadlineArithmeticOnFrozenTimeRoundsUp) {
  winplat::VirtualClock bubble;
  bubble.Run([] {
    // 300.5 ms. Rounding down would give 300 and let a wait end half a millisecond before its
    // deadline.
    const winplat::ClockPoint deadline = winplat::DeadlineAfter(std::chrono::microseconds(300'500));
    EXPECT_EQ(winplat::MsUntil(deadline), 301u);
    // Exactly 250, as time stands still between the two calls while the member is running.
    EXPECT_EQ(winplat::MsUntil(winplat::DeadlineAfterMs(250)), 250u);
  });
}

// Stepping by hand from outside: nothing moves until Advance, and a step
// wakes only the members whose deadline it reaches.
TEST(VirtualClock, ManualAdvanceFromOutsideTheBubble) {
  winplat::VirtualClockOptions options;
  options.auto_advance = winplat::AutoAdvance::Off;
  winplat::VirtualClock bubble(options);
  std::atomic<DWORD> woke_at{0};
  // Run holds its caller until the body is done, so it gets a thread of its own and the test can
  // step the clock from outside.
  std::thread runner([&] {
    bubble.Run([&] {
      const DWORD start = GetTickCount();
      Sleep(5000);
      woke_at = GetTickCount() - start;
    });
  });
  // The step must not come before the sleep has begun. Otherwise the sleep would count from 3000,
  // its deadline would be 8000, and the two steps, which end at 5500, would never wake it.
  bubble.WaitUntilIdle();
  EXPECT_EQ(bubble.BlockedCount(), 1u);
  bubble.AdvanceMs(3000);
  bubble.WaitUntilIdle();
  EXPECT_EQ(bubble.BlockedCount(), 1u) << "woken before its deadline";
  // The thread that called Run counts as a member, here the only one.
  EXPECT_EQ(bubble.MemberCount(), 1u);
  // The steps add up to 5500, past the deadline at 5000. The sleeper reads 5500 because a manual
  // step moves time by its full length and doesn't stop at the deadline.
  bubble.AdvanceMs(2500);
  runner.join();
  EXPECT_EQ(woke_at.load(), 5500u);
  EXPECT_EQ(bubble.Elapsed(), milliseconds(5500));
}

TEST(VirtualClock, AdvanceFromAMemberMovesTimeAtOnce) {
  winplat::VirtualClock bubble;
  bubble.Run([&] {
    const DWORD start = GetTickCount();
    // The member is running and not blocked, so the step must have taken effect when the call
    // returns.
    bubble.AdvanceMs(1234);
    EXPECT_EQ(GetTickCount() - start, 1234u);
  });
}

// Sets the flag when its scope is left, which shows that a stuck thread's stack was unwound and
// not just dropped.
struct SetOnDestroy {
  std::atomic<bool>& flag;
  ~SetOnDestroy() { flag = true; }
};

TEST(VirtualClock, DeadlockIsReportedAndTheStuckThreadsAreEnded) {
  winplat::VirtualClock bubble;
  std::atomic<bool> worker_unwound{false};
  std::atomic<bool> root_went_on{false};
  // The event and the worker's handle live outside the body, so both outlast Run and the exit code
  // can be read afterwards.
  Handle never = NewEvent(true, false);
  Handle worker;
  std::string message;
  try {
    bubble.Run([&] {
      worker = StartThread([&] {
        SetOnDestroy guard{worker_unwound};
        WaitForSingleObject(never.get(), INFINITE);
        return DWORD{0};
      });
      // Now root and worker both wait without a deadline. No jump of the clock can wake either, so
      // the bubble has to report a deadlock.
      WaitForSingleObject(worker.get(), INFINITE);
      // Reached only if the wait returns; the root's stack must be unwound from inside the wait
      // instead.
      root_went_on = true;
    });
    ADD_FAILURE() << "no deadlock reported";
  } catch (const winplat::BubbleDeadlock& deadlock) {
    message = deadlock.what();
  }
  EXPECT_NE(message.find("deadlock"), std::string::npos) << message;
  // The report counts the root along with the worker.
  EXPECT_NE(message.find("2 threads"), std::string::npos) << message;
  EXPECT_FALSE(root_went_on.load());
  // Run returned only after the worker had ended.
  EXPECT_TRUE(worker_unwound.load());
  EXPECT_EQ(ExitCodeOf(worker.get()), winplat::VirtualClock::kDeadlockExitCode);
}

TEST(VirtualClock, ThreadLeftBlockedWhenTheBodyEndsIsADeadlock) {
  winplat::VirtualClock bubble;
  Handle never = NewEvent(true, false);
  Handle leaked;
  EXPECT_THROW(bubble.Run([&] {
                 // The body returns at once, but Run still waits for this member, whose wait has
                 // neither a signal nor a deadline to come.
                 leaked = StartThread([&] { return WaitForSingleObject(never.get(), INFINITE); });
               }),
               winplat::BubbleDeadlock);
  EXPECT_EQ(ExitCodeOf(leaked.get()), winplat::VirtualClock::kDeadlockExitCode);
}

TEST(VirtualClock, BodyExceptionIsRethrownAfterTheOtherMembersEnd) {
  winplat::VirtualClock bubble;
  std::atomic<bool> finished{false};
  EXPECT_THROW(bubble.Run([&] {
                 Handle slow = StartThread([&] {
                   Sleep(2000);
                   finished = true;
                   return DWORD{0};
                 });
                 // Thrown while `slow` still has its sleep ahead. Run keeps the exception, lets
                 // time move on to 2000 so that the thread can finish, and then rethrows.
                 throw std::runtime_error("body failed");
               }),
               std::runtime_error);
  EXPECT_TRUE(finished.load());
  EXPECT_EQ(bubble.Elapsed(), milliseconds(2000));
}

TEST(VirtualClock, RunInsideABubbleIsRefused) {
  winplat::VirtualClock outer, inner;
  // Checked inside the outer body, so the refusal reaches the caller of the inner Run and the
  // outer run ends normally.
  outer.Run([&] { EXPECT_THROW(inner.Run([] {}), std::logic_error); });
  // The clock can run again afterwards, and time carries on.
  outer.Run([] { Sleep(10); });
  EXPECT_EQ(outer.Elapsed(), milliseconds(10));
}

TEST(VirtualClock, ThreadsOutsideKeepTheRealClock) {
  winplat::VirtualClock bubble;
  // Starts as true so that the test fails if the thread never writes its answer.
  std::atomic<bool> outside_virtual{true};
  bubble.Run([&] {
    // A plain std::thread, not one from StartThread, so it doesn't join the bubble although a
    // member created it.
    std::thread plain([&] { outside_virtual = winplat::InVirtualTime(); });
    plain.join();
  });
  EXPECT_FALSE(outside_virtual.load());
}

}  // namespace
