// Single and multiple waits: time-outs on the virtual clock, any and all, and bad arguments.
#include "test_threads.h"

#include <winplat/base.h>
#include <winplat/clock.h>
#include <winplat/sync.h>
#include <winplat/time.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <vector>

using namespace winplat_test;
using std::chrono::milliseconds;

namespace {

// Pins down the results of single and multiple waits: which index is returned, which events are
// consumed, how much time passes and which error is set. Tests about durations run inside a
// VirtualClock, where elapsed time can be compared exactly, while most of the others use a zero
// time-out to probe state without blocking. A successful wait clears an auto-reset event and
// leaves a manual-reset one set, so many checks depend on what the wait before them consumed.
// Failure checks set the last error to 0 first, so that a code left by an earlier call cannot
// satisfy them.
TEST(Wait, TimeOutComesAfterExactlyTheVirtualTime) {
  winplat::VirtualClock bubble;
  bubble.Run([&] {
    Handle event = NewEvent(true, false);
    const DWORD start = GetTickCount();
    EXPECT_EQ(WaitForSingleObject(event.get(), 10000), WAIT_TIMEOUT);
    EXPECT_EQ(GetTickCount() - start, 10000u);
    EXPECT_EQ(bubble.Elapsed(), milliseconds(10000));
    // A zero time-out only looks.
    EXPECT_EQ(WaitForSingleObject(event.get(), 0), WAIT_TIMEOUT);
    // The same total as before shows that the zero time-out did not advance the clock.
    EXPECT_EQ(bubble.Elapsed(), milliseconds(10000));
  });
}

TEST(Wait, SignalBeforeTheTimeOutWinsAtItsOwnTime) {
  winplat::VirtualClock bubble;
  bubble.Run([&] {
    Handle event = NewEvent(false, false);
    Handle setter = StartThread([&] {
      Sleep(2500);
      SetEvent(event.get());
      return DWORD{0};
    });
    EXPECT_EQ(WaitForSingleObject(event.get(), 10000), WAIT_OBJECT_0);
    // The wait ends at 2500, when the setter signals, and the rest of the 10000 is never spent.
    EXPECT_EQ(bubble.Elapsed(), milliseconds(2500));
    // The setter uses the event by reference, so it has to finish before the event goes out of
    // scope.
    WaitForSingleObject(setter.get(), INFINITE);
  });
}

TEST(Wait, AnyReturnsTheLowestSignalledIndex) {
  // All three are manual-reset, so waiting changes nothing and only the ResetEvent calls alter the
  // outcome: with b and c set the result is index 1, with c alone index 2, and with none a
  // time-out.
  Handle a = NewEvent(true, false), b = NewEvent(true, true), c = NewEvent(true, true);
  const HANDLE handles[] = {a.get(), b.get(), c.get()};
  EXPECT_EQ(WaitForMultipleObjects(3, handles, FALSE, 0), WAIT_OBJECT_0 + 1);
  ResetEvent(b.get());
  EXPECT_EQ(WaitForMultipleObjects(3, handles, FALSE, 0), WAIT_OBJECT_0 + 2);
  ResetEvent(c.get());
  EXPECT_EQ(WaitForMultipleObjects(3, handles, FALSE, 0), WAIT_TIMEOUT);
}

TEST(Wait, AnyConsumesOnlyTheEventItReturns) {
  // Both events are auto-reset and start set. Had the first wait cleared b as well as a, the
  // second would time out instead of returning index 1.
  Handle a = NewEvent(false, true), b = NewEvent(false, true);
  const HANDLE handles[] = {a.get(), b.get()};
  EXPECT_EQ(WaitForMultipleObjects(2, handles, FALSE, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForMultipleObjects(2, handles, FALSE, 0), WAIT_OBJECT_0 + 1);
  EXPECT_EQ(WaitForMultipleObjects(2, handles, FALSE, 0), WAIT_TIMEOUT);
}

TEST(Wait, AllNeedsEveryObjectAtOnceAndConsumesAutoResetOnes) {
  winplat::VirtualClock bubble;
  bubble.Run([&] {
    Handle automatic = NewEvent(false, false), manual = NewEvent(true, false);
    const HANDLE handles[] = {automatic.get(), manual.get()};
    SetEvent(automatic.get());
    EXPECT_EQ(WaitForMultipleObjects(2, handles, TRUE, 3000), WAIT_TIMEOUT);
    EXPECT_EQ(bubble.Elapsed(), milliseconds(3000));
    // The partial match took nothing.
    EXPECT_EQ(WaitForSingleObject(automatic.get(), 0), WAIT_OBJECT_0);

    Handle setter = StartThread([&] {
      Sleep(100);
      SetEvent(automatic.get());
      Sleep(100);
      SetEvent(manual.get());
      return DWORD{0};
    });
    // The clock stands at 3000 here. At 3100 only the automatic event is set and the wait goes on;
    // at 3200 the manual one joins it and both conditions hold together.
    EXPECT_EQ(WaitForMultipleObjects(2, handles, TRUE, INFINITE), WAIT_OBJECT_0);
    EXPECT_EQ(bubble.Elapsed(), milliseconds(3200));
    // Success consumed the auto-reset event, while the manual-reset one checked next stays set.
    EXPECT_EQ(WaitForSingleObject(automatic.get(), 0), WAIT_TIMEOUT);
    EXPECT_EQ(WaitForSingleObject(manual.get(), 0), WAIT_OBJECT_0);
    WaitForSingleObject(setter.get(), INFINITE);
  });
}

TEST(Wait, ThreadAndEventHandlesMix) {
  winplat::VirtualClock bubble;
  bubble.Run([&] {
    Handle event = NewEvent(true, false);
    Handle worker = StartThread([] {
      Sleep(700);
      return DWORD{3};
    });
    const HANDLE handles[] = {event.get(), worker.get()};
    // Nobody sets the event, so only the worker's end at 700 can finish the wait. The result gives
    // the worker's position in the array, not its exit code of 3.
    EXPECT_EQ(WaitForMultipleObjects(2, handles, FALSE, INFINITE), WAIT_OBJECT_0 + 1);
    EXPECT_EQ(bubble.Elapsed(), milliseconds(700));
  });
}

TEST(Wait, SixtyFourHandlesAreTheLimit) {
  std::vector<Handle> events;
  std::vector<HANDLE> handles;
  // One event more than the limit is created so that the call with 65 handles is given real ones
  // and can fail only on the count. The Handle vector owns the events and the second vector holds
  // plain copies for the call; growth of the first moves its elements, which leaves the old ones
  // null and closes nothing.
  for (DWORD i = 0; i < MAXIMUM_WAIT_OBJECTS + 1; ++i) {
    events.push_back(NewEvent(true, false));
    handles.push_back(events.back().get());
  }
  SetEvent(handles[63]);
  EXPECT_EQ(WaitForMultipleObjects(64, handles.data(), FALSE, 0), WAIT_OBJECT_0 + 63);
  SetLastError(0);
  // Event 63 is still set, so a call that merely ignored the extra handle would succeed here.
  EXPECT_EQ(WaitForMultipleObjects(65, handles.data(), FALSE, 0), WAIT_FAILED);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  SetLastError(0);
  EXPECT_EQ(WaitForMultipleObjects(0, handles.data(), FALSE, 0), WAIT_FAILED);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

TEST(Wait, SameHandleTwiceIsRefusedOnlyForWaitAll) {
  Handle event = NewEvent(false, true);
  const HANDLE twice[] = {event.get(), event.get()};
  SetLastError(0);
  EXPECT_EQ(WaitForMultipleObjects(2, twice, TRUE, 0), WAIT_FAILED);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  // The event is auto-reset and was set once, so success here also shows that the refused call did
  // not consume it.
  EXPECT_EQ(WaitForMultipleObjects(2, twice, FALSE, 0), WAIT_OBJECT_0);
}

TEST(Wait, BadHandlesFailWithInvalidHandle) {
  // Created set, so a wait that still reached the event through its old handle value would succeed
  // and be noticed.
  HANDLE closed = CreateEventA(nullptr, TRUE, TRUE, nullptr);
  ASSERT_TRUE(CloseHandle(closed));
  // This event is created after the other was closed, so the test also relies on the new handle
  // not repeating the closed value.
  Handle good = NewEvent(true, true);
  const HANDLE bad_values[] = {
      nullptr, INVALID_HANDLE_VALUE, closed,
      reinterpret_cast<HANDLE>(static_cast<std::uintptr_t>(0x12345670u)),
      reinterpret_cast<HANDLE>(static_cast<std::uintptr_t>(0x3u)),
  };
  for (HANDLE bad : bad_values) {
    SCOPED_TRACE(reinterpret_cast<std::uintptr_t>(bad));
    SetLastError(0);
    EXPECT_EQ(WaitForSingleObject(bad, 0), WAIT_FAILED);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    // One bad handle among good ones fails the whole wait.
    const HANDLE mixed[] = {good.get(), bad};
    SetLastError(0);
    // The good event is set and comes first, so stopping at the first signalled handle would
    // return index 0; failure is expected even so.
    EXPECT_EQ(WaitForMultipleObjects(2, mixed, FALSE, 0), WAIT_FAILED);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    SetLastError(0);
    EXPECT_FALSE(SetEvent(bad));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    SetLastError(0);
    EXPECT_FALSE(ResetEvent(bad));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    DWORD code = 0;
    SetLastError(0);
    EXPECT_FALSE(GetExitCodeThread(bad, &code));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    SetLastError(0);
    EXPECT_FALSE(TerminateThread(bad, 1));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  }
}

TEST(Wait, HandlesOfTheWrongKindAreInvalid) {
  Handle event = NewEvent(true, false);
  Handle thread = StartThread([] { return DWORD{0}; });
  // The thread has ended before the checks, so its handle is signalled yet still must not be
  // accepted as an event.
  WaitForSingleObject(thread.get(), INFINITE);
  DWORD code = 0;
  SetLastError(0);
  EXPECT_FALSE(GetExitCodeThread(event.get(), &code));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  SetLastError(0);
  EXPECT_FALSE(SetEvent(thread.get()));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  SetLastError(0);
  EXPECT_FALSE(TerminateThread(event.get(), 1));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

// Outside a bubble the real clock is used: a short time-out really passes.
TEST(Wait, RealClockTimeOutOutsideABubble) {
  Handle event = NewEvent(true, false);
  const auto before = std::chrono::steady_clock::now();
  EXPECT_EQ(WaitForSingleObject(event.get(), 20), WAIT_TIMEOUT);
  // Only a lower bound is checked, because a real thread may be woken later than it asked.
  EXPECT_GE(std::chrono::steady_clock::now() - before, milliseconds(20));
}

TEST(Wait, RealThreadsHandOverThroughEvents) {
  // Both events are auto-reset, so each signal is used up by one wait and the two threads take
  // strict turns.
  Handle ping = NewEvent(false, false), pong = NewEvent(false, false);
  Handle echo = StartThread([&] {
    // Both loops must run the same number of rounds; with fewer here, the main thread would wait
    // for a pong that never comes.
    for (int i = 0; i < 100; ++i) {
      if (WaitForSingleObject(ping.get(), INFINITE) != WAIT_OBJECT_0) return DWORD{1};
      SetEvent(pong.get());
    }
    return DWORD{0};
  });
  for (int i = 0; i < 100; ++i) {
    SetEvent(ping.get());
    ASSERT_EQ(WaitForSingleObject(pong.get(), INFINITE), WAIT_OBJECT_0);
  }
  ASSERT_EQ(WaitForSingleObject(echo.get(), INFINITE), WAIT_OBJECT_0);
  EXPECT_EQ(ExitCodeOf(echo.get()), 0u);
}

}  // namespace
