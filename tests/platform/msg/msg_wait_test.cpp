// MsgWaitForMultipleObjects: handles, queue input, wake masks, time-outs and bad arguments.
#include "user_test_support.h"

#include <winplat/clock.h>
#include <winplat/msg.h>
#include <winplat/time.h>

#include <gtest/gtest.h>

using namespace user_test;

namespace {

// The second of two handles is signalled, so the result is index 1. Queue input would have given
// 2, one past the last handle, so the two causes cannot be confused.
TEST(MsgWait, HandleSignalledByAnotherThreadGivesItsIndex) {
  winplat::VirtualClock clock;
  clock.Run([&] {
    OnFreshThread([&] {
      Handle first = MakeEvent();
      Handle second = MakeEvent();
      // Read before the setter starts, so its whole sleep falls inside the measured span. The
      // exact comparison relies on the virtual clock; real time would add some delay.
      const DWORD start = GetTickCount();
      Handle setter = StartThread([&] {
        Sleep(2000);
        SetEvent(second.get());
        return DWORD{0};
      });
      HANDLE handles[] = {first.get(), second.get()};
      EXPECT_EQ(MsgWaitForMultipleObjects(2, handles, FALSE, INFINITE, QS_ALLINPUT), WAIT_OBJECT_0 + 1);
      EXPECT_EQ(GetTickCount() - start, 2000u);
      // The setter refers to second by reference, so it must have ended before this scope does.
      WaitForSingleObject(setter.get(), INFINITE);
    });
  });
}

// With one handle, queue input is reported as index 1, the number of handles passed.
TEST(MsgWait, PostFromAnotherThreadGivesTheInputIndex) {
  winplat::VirtualClock clock;
  clock.Run([&] {
    OnFreshThread([&] {
      Handle idle = MakeEvent();
      // Reading the queue status also marks the input so far as seen, so only the coming post can
      // end the wait.
      GetQueueStatus(QS_ALLEVENTS);
      // Taken here and captured by value: asked inside the lambda, it would name the posting
      // thread.
      const DWORD self = GetCurrentThreadId();
      Handle poster = StartThread([self] {
        Sleep(750);
        PostThreadMessageA(self, WM_USER + 4, 0, 0);
        return DWORD{0};
      });
      HANDLE handles[] = {idle.get()};
      EXPECT_EQ(MsgWaitForMultipleObjects(1, handles, FALSE, INFINITE, QS_ALLINPUT), WAIT_OBJECT_0 + 1);
      MSG msg;
      // The wait only reports input and does not remove it, so the message must still be in the
      // queue.
      ASSERT_TRUE(PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE));
      EXPECT_EQ(msg.message, WM_USER + 4);
      WaitForSingleObject(poster.get(), INFINITE);
    });
  });
}

// No handles and a null array are a valid call. The input index is then 0, and the message posted
// beforehand ends the infinite wait.
TEST(MsgWait, WithoutHandlesItWaitsForInputAlone) {
  winplat::VirtualClock clock;
  clock.Run([&] {
    OnFreshThread([&] {
      GetQueueStatus(QS_ALLEVENTS);
      PostThreadMessageA(GetCurrentThreadId(), WM_USER, 0, 0);
      EXPECT_EQ(MsgWaitForMultipleObjects(0, nullptr, FALSE, INFINITE, QS_ALLINPUT), WAIT_OBJECT_0);
    });
  });
}

// A wait for 10000 ms must end at that very tick, neither early nor late. With a time-out of 0 the
// call just polls.
TEST(MsgWait, TimesOutAfterExactlyTheTimeOut) {
  winplat::VirtualClock clock;
  clock.Run([&] {
    OnFreshThread([&] {
      Handle idle = MakeEvent();
      HANDLE handles[] = {idle.get()};
      const DWORD start = GetTickCount();
      EXPECT_EQ(MsgWaitForMultipleObjects(1, handles, FALSE, 10000, QS_ALLINPUT), WAIT_TIMEOUT);
      EXPECT_EQ(GetTickCount() - start, 10000u);
      EXPECT_EQ(MsgWaitForMultipleObjects(1, handles, FALSE, 0, QS_ALLINPUT), WAIT_TIMEOUT);
    });
  });
}

// Posted input does not wake a wait whose mask leaves it out, but a due
// timer does when QS_TIMER is asked for, and not otherwise.
TEST(MsgWait, WakeMaskSelectsTheKindsOfInput) {
  winplat::VirtualClock clock;
  clock.Run([&] {
    OnFreshThread([&] {
      Handle idle = MakeEvent();
      HANDLE handles[] = {idle.get()};
      GetQueueStatus(QS_ALLEVENTS);
      PostThreadMessageA(GetCurrentThreadId(), WM_USER, 0, 0);
      // The message is already queued, but the mask asks for timers alone, so the full 500 ms
      // pass.
      EXPECT_EQ(MsgWaitForMultipleObjects(1, handles, FALSE, 500, QS_TIMER), WAIT_TIMEOUT);

      MSG msg;
      // Take the posted message out, or it would satisfy the QS_POSTMESSAGE and QS_ALLINPUT waits
      // below.
      ASSERT_TRUE(PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE));
      const DWORD start = GetTickCount();
      const UINT_PTR id = SetTimer(nullptr, 0, 300, nullptr);
      // The timer falls due at 300 ms, inside this wait, but the mask leaves it out and the wait
      // runs its full 1000 ms.
      EXPECT_EQ(MsgWaitForMultipleObjects(1, handles, FALSE, 1000, QS_POSTMESSAGE), WAIT_TIMEOUT);
      EXPECT_EQ(GetTickCount() - start, 1000u);
      EXPECT_EQ(MsgWaitForMultipleObjects(1, handles, FALSE, 1000, QS_TIMER), WAIT_OBJECT_0 + 1)
          << "the timer is due already";
      ASSERT_TRUE(PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE));
      EXPECT_EQ(msg.message, WM_TIMER);
      const DWORD before = GetTickCount();
      // The next period counts from when the last tick was fetched. That was at 1000 ms after
      // SetTimer, so the timer is due at 1300. On a fixed grid of 300 it would be due at 1200, and
      // this wait would last 200 ms.
      EXPECT_EQ(MsgWaitForMultipleObjects(1, handles, FALSE, INFINITE, QS_ALLINPUT), WAIT_OBJECT_0 + 1);
      EXPECT_EQ(GetTickCount() - before, 300u);
      // With no window, SetTimer picks the id itself, so its return value is the one to kill.
      KillTimer(nullptr, id);
    });
  });
}

// In wait-all mode the queue counts as one more object: both events are set, yet the first wait
// times out for want of input. That failed wait must leave the events signalled, or the second one
// could not succeed.
TEST(MsgWait, WaitAllNeedsEveryHandleAndInput) {
  winplat::VirtualClock clock;
  clock.Run([&] {
    OnFreshThread([&] {
      Handle a = MakeEvent();
      Handle b = MakeEvent();
      HANDLE handles[] = {a.get(), b.get()};
      SetEvent(a.get());
      SetEvent(b.get());
      EXPECT_EQ(MsgWaitForMultipleObjects(2, handles, TRUE, 100, QS_ALLINPUT), WAIT_TIMEOUT) << "no input yet";
      GetQueueStatus(QS_ALLEVENTS);
      PostThreadMessageA(GetCurrentThreadId(), WM_USER, 0, 0);
      EXPECT_EQ(MsgWaitForMultipleObjects(2, handles, TRUE, 100, QS_ALLINPUT), WAIT_OBJECT_0);
    });
  });
}

TEST(MsgWait, BadArgumentsFail) {
  Handle event = MakeEvent();
  // One good handle next to a made-up value: a single bad entry fails the whole call.
  HANDLE bad[] = {event.get(), reinterpret_cast<HANDLE>(0x4444)};
  SetLastError(0);
  EXPECT_EQ(MsgWaitForMultipleObjects(2, bad, FALSE, 0, QS_ALLINPUT), WAIT_FAILED);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);

  // The queue takes one of the MAXIMUM_WAIT_OBJECTS places, so a full array is one handle too
  // many. It is filled with a live handle so that an invalid one cannot be the cause of the error.
  HANDLE many[MAXIMUM_WAIT_OBJECTS];
  for (HANDLE& h : many) h = event.get();
  SetLastError(0);
  EXPECT_EQ(MsgWaitForMultipleObjects(MAXIMUM_WAIT_OBJECTS, many, FALSE, 0, QS_ALLINPUT), WAIT_FAILED);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  SetLastError(0);
  // A null array is an error as soon as the count is not zero.
  EXPECT_EQ(MsgWaitForMultipleObjects(1, nullptr, FALSE, 0, QS_ALLINPUT), WAIT_FAILED);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

}  // namespace
