// Message queues: creation on first use, posting, peek and get order, filters, WM_QUIT, dispatching.
#include "user_test_support.h"

#include <winplat/clock.h>
#include <winplat/msg.h>
#include <winplat/window.h>

#include <gtest/gtest.h>

#include <atomic>
#include <vector>

using namespace user_test;

namespace {

// The defaults filter nothing: a null window with the range 0, 0 takes any message. PM_REMOVE is
// what ends the loop, since each pass takes the message it saw. PeekMessageA returns nonzero for
// WM_QUIT too, so a quit lands in the list like other messages instead of stopping the loop.
std::vector<UINT> DrainMessages(HWND filter = nullptr, UINT min = 0, UINT max = 0) {
  std::vector<UINT> seen;
  MSG msg;
  while (PeekMessageA(&msg, filter, min, max, PM_REMOVE)) seen.push_back(msg.message);
  return seen;
}

// Two events put the steps in order: the worker has no queue until go is set, and has_queue tells
// the test when the queue is there. Both posts therefore have one possible outcome each, whatever
// the scheduling.
TEST(MessageQueue, ThreadWithoutQueueRefusesPostsUntilItUsesOne) {
  winplat::VirtualClock clock;
  clock.Run([] {
    Handle go = MakeEvent();
    Handle has_queue = MakeEvent();
    std::atomic<UINT> received{0};
    DWORD id = 0;
    Handle thread = StartThread(
        [&] {
          // Holds the worker before its first queue call, so the post of WM_USER + 1 meets a
          // thread that is alive but has no queue.
          WaitForSingleObject(go.get(), INFINITE);
          GetQueueStatus(QS_ALLEVENTS);  // makes the queue
          // Signalled after the queue exists and before the blocking read; the test must not post
          // WM_USER + 2 earlier, or the post could be refused.
          SetEvent(has_queue.get());
          MSG msg;
          GetMessageA(&msg, nullptr, 0, 0);
          received = msg.message;
          return DWORD{0};
        },
        &id);
    ASSERT_NE(id, 0u);
    // Clearing the error first makes the check below mean something: the code must come from this
    // call, not from an earlier one.
    SetLastError(0);
    EXPECT_FALSE(PostThreadMessageA(id, WM_USER + 1, 0, 0));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_THREAD_ID);

    SetEvent(go.get());
    WaitForSingleObject(has_queue.get(), INFINITE);
    EXPECT_TRUE(PostThreadMessageA(id, WM_USER + 2, 0, 0));
    // The worker returns after one message, so this wait makes the stored value final. It also
    // ensures that the thread is gone before the last post is tried.
    WaitForSingleObject(thread.get(), INFINITE);
    EXPECT_EQ(received.load(), WM_USER + 2);

    // The queue ends with its thread.
    SetLastError(0);
    // The thread's handle is still open here, so it is the end of the thread, not the closing of
    // its handle, that makes the id invalid.
    EXPECT_FALSE(PostThreadMessageA(id, WM_USER + 3, 0, 0));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_THREAD_ID);
  });
}

// An id that names no thread gives the same error as a thread without a queue. The error is
// cleared in each round so that one id cannot pass on the code left by another.
TEST(MessageQueue, UnknownThreadIdsAreRefused) {
  for (DWORD id : {DWORD{0}, DWORD{0x7FFFFFF0}, DWORD{0xFFFFFFFF}}) {
    SetLastError(0);
    EXPECT_FALSE(PostThreadMessageA(id, WM_USER, 0, 0)) << id;
    EXPECT_EQ(GetLastError(), ERROR_INVALID_THREAD_ID) << id;
  }
}

// Checks order and parameters together: message i carries WM_USER + i, i * 10 and -i, so i = 3
// must come back as WM_USER + 3, 30 and -3.
TEST(MessageQueue, PostedMessagesComeInOrderWithTheirParameters) {
  OnFreshThread([&] {
    // Creates this thread's queue; without it the posts to itself below would be refused.
    GetQueueStatus(QS_ALLEVENTS);
    const DWORD self = GetCurrentThreadId();
    // The cast comes before the minus sign because i is unsigned: negating it first would wrap to
    // a large positive number, which a wider LPARAM would keep as such.
    for (UINT i = 0; i < 5; ++i) ASSERT_TRUE(PostThreadMessageA(self, WM_USER + i, i * 10, -static_cast<LPARAM>(i)));

    MSG msg;
    ASSERT_TRUE(PeekMessageA(&msg, nullptr, 0, 0, PM_NOREMOVE));
    EXPECT_EQ(msg.message, WM_USER);
    ASSERT_TRUE(PeekMessageA(&msg, nullptr, 0, 0, PM_NOREMOVE));
    EXPECT_EQ(msg.message, WM_USER) << "PM_NOREMOVE leaves the message in place";

    for (UINT i = 0; i < 5; ++i) {
      ASSERT_TRUE(GetMessageA(&msg, nullptr, 0, 0));
      EXPECT_EQ(msg.hwnd, nullptr);
      EXPECT_EQ(msg.message, WM_USER + i);
      EXPECT_EQ(msg.wParam, i * 10);
      EXPECT_EQ(msg.lParam, -static_cast<LPARAM>(i));
    }
    // Five posts and five reads leave the queue empty; the two peeks above must not have added or
    // used up a message.
    EXPECT_FALSE(PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE));
  });
}

// Messages of the two ranges alternate, so a filter that stopped at the first mismatch, or put
// skipped messages back at the end, would show up in one of the two lists.
TEST(MessageQueue, RangeFilterTakesMatchingMessagesAndLeavesTheRestInOrder) {
  OnFreshThread([&] {
    GetQueueStatus(QS_ALLEVENTS);
    const DWORD self = GetCurrentThreadId();
    for (UINT m : {WM_USER + 1, WM_APP + 1, WM_USER + 2, WM_APP + 2}) PostThreadMessageA(self, m, 0, 0);
    // Both ends of the range count. The WM_USER messages lie below WM_APP, so they are passed over
    // here and come out of the unfiltered drain in posting order.
    EXPECT_EQ(DrainMessages(nullptr, WM_APP, WM_APP + 0xFF), (std::vector<UINT>{WM_APP + 1, WM_APP + 2}));
    EXPECT_EQ(DrainMessages(), (std::vector<UINT>{WM_USER + 1, WM_USER + 2}));
  });
}

// Keeps no record: each message goes on to DefWindowProcA, which lets window creation proceed. The
// test below looks at the queue, not at what the procedure receives.
LRESULT RecordingProc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  return DefWindowProcA(hwnd, message, wparam, lparam);
}

// One queue holds messages for two windows and for the thread itself, and each filter must pick
// out its own share without disturbing the rest.
TEST(MessageQueue, WindowFilterSeparatesWindowAndThreadMessages) {
  OnFreshThread([&] {
    // Declared before the windows because its destructor unregisters the class, which has to
    // happen after both have been destroyed.
    ScopedClass window_class("QueueFilter", RecordingProc);
    ASSERT_NE(window_class.Atom(), 0);
    HWND a = CreateWindowExA(0, "QueueFilter", "", 0, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
    HWND b = CreateWindowExA(0, "QueueFilter", "", 0, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    PostMessageA(a, WM_USER + 1, 0, 0);
    PostThreadMessageA(GetCurrentThreadId(), WM_USER + 2, 0, 0);
    PostMessageA(b, WM_USER + 3, 0, 0);
    PostMessageA(a, WM_USER + 4, 0, 0);

    // The message for b was posted third, so the filter has to look past those for a and for the
    // thread.
    EXPECT_EQ(DrainMessages(b), (std::vector<UINT>{WM_USER + 3}));
    // HWND_THREAD_MESSAGES selects messages without a window. A null filter would not do, as it
    // also takes the window messages for a.
    EXPECT_EQ(DrainMessages(HWND_THREAD_MESSAGES), (std::vector<UINT>{WM_USER + 2}));
    EXPECT_EQ(DrainMessages(a), (std::vector<UINT>{WM_USER + 1, WM_USER + 4}));

    // Messages still queued for a window are dropped with it.
    PostMessageA(a, WM_USER + 5, 0, 0);
    DestroyWindow(a);
    EXPECT_TRUE(DrainMessages().empty());

    MSG msg;
    SetLastError(0);
    EXPECT_FALSE(PeekMessageA(&msg, a, 0, 0, PM_REMOVE)) << "a destroyed window is no filter";
    EXPECT_EQ(GetLastError(), ERROR_INVALID_WINDOW_HANDLE);
    // GetMessageA has three results: -1 is a failure, and a loop that tests just for nonzero would
    // mistake it for a message.
    EXPECT_EQ(GetMessageA(&msg, a, 0, 0), -1);
    DestroyWindow(b);
  });
}

// PostQuitMessage leaves a request rather than a queue entry. Although it is made between the two
// posts, the order of arrival is WM_USER + 1, WM_USER + 2, then WM_QUIT.
TEST(MessageQueue, QuitComesAfterPostedMessagesAndPassesEveryRange) {
  OnFreshThread([&] {
    GetQueueStatus(QS_ALLEVENTS);
    const DWORD self = GetCurrentThreadId();
    PostThreadMessageA(self, WM_USER + 1, 0, 0);
    PostQuitMessage(7);
    PostThreadMessageA(self, WM_USER + 2, 0, 0);

    MSG msg;
    ASSERT_TRUE(GetMessageA(&msg, nullptr, 0, 0));
    EXPECT_EQ(msg.message, WM_USER + 1);
    ASSERT_TRUE(GetMessageA(&msg, nullptr, 0, 0));
    EXPECT_EQ(msg.message, WM_USER + 2);
    // A range that excludes WM_QUIT still gets it.
    EXPECT_EQ(GetMessageA(&msg, nullptr, WM_APP, WM_APP), FALSE);
    // The FALSE result does not mean an empty message: the structure is filled in, and wParam
    // carries the exit code given to PostQuitMessage.
    EXPECT_EQ(msg.message, WM_QUIT);
    EXPECT_EQ(msg.wParam, 7u);
    EXPECT_FALSE(PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) << "one quit request gives one WM_QUIT";
  });
}

// The counterpart of the test above: a WM_QUIT sent by PostThreadMessageA is an entry like others
// and keeps its place ahead of a later WM_USER.
TEST(MessageQueue, PostedQuitIsAnOrdinaryMessageInOrder) {
  OnFreshThread([&] {
    GetQueueStatus(QS_ALLEVENTS);
    const DWORD self = GetCurrentThreadId();
    PostThreadMessageA(self, WM_QUIT, 3, 0);
    PostThreadMessageA(self, WM_USER, 0, 0);
    MSG msg;
    // GetMessageA returns FALSE because of the message number, however the message got there. The
    // queue goes on working afterwards, as the drain below shows.
    EXPECT_EQ(GetMessageA(&msg, nullptr, 0, 0), FALSE);
    EXPECT_EQ(msg.wParam, 3u);
    EXPECT_EQ(DrainMessages(), (std::vector<UINT>{WM_USER}));
  });
}

// The poster sleeps on the virtual clock, so the wait can be checked to the exact millisecond:
// both the time of return and the message's own time stamp must be 5000 after the start.
TEST(MessageQueue, GetMessageBlocksUntilAnotherThreadPosts) {
  winplat::VirtualClock clock;
  clock.Run([&] {
    OnFreshThread([&] {
      GetQueueStatus(QS_ALLEVENTS);
      const DWORD self = GetCurrentThreadId();
      const DWORD start = GetTickCount();
      // The id is captured by value because GetCurrentThreadId inside the lambda would name the
      // poster, not the thread that is waiting.
      Handle poster = StartThread([self] {
        Sleep(5000);
        return PostThreadMessageA(self, WM_APP + 9, 1, 2) ? DWORD{1} : DWORD{0};
      });
      MSG msg;
      ASSERT_TRUE(GetMessageA(&msg, nullptr, 0, 0));
      EXPECT_EQ(msg.message, WM_APP + 9);
      EXPECT_EQ(GetTickCount() - start, 5000u);
      EXPECT_EQ(msg.time - start, 5000u);
      // An exit code is meaningful after the thread has ended; before that GetExitCodeThread
      // reports STILL_ACTIVE.
      WaitForSingleObject(poster.get(), INFINITE);
      EXPECT_EQ(ExitCodeOf(poster.get()), 1u);
    });
  });
}

// The worker never gets a message, so it can end only through TerminateThread. The exit code must
// be the 42 given there, not the 1 after the blocking call.
TEST(MessageQueue, TerminateThreadWakesAThreadBlockedInGetMessage) {
  winplat::VirtualClock clock;
  clock.Run([] {
    Handle ready = MakeEvent();
    std::atomic<bool> unwound{false};
    Handle thread = StartThread([&] {
      // A local object whose destructor sets the flag. It proves that the layer unwinds the ended
      // thread's stack, which TerminateThread on Windows itself does not do.
      struct Flag {
        std::atomic<bool>& flag;
        ~Flag() { flag = true; }
      } flag{unwound};
      GetQueueStatus(QS_ALLEVENTS);
      SetEvent(ready.get());
      MSG msg;
      GetMessageA(&msg, nullptr, 0, 0);
      return DWORD{1};
    });
    WaitForSingleObject(ready.get(), INFINITE);
    ASSERT_TRUE(TerminateThread(thread.get(), 42));
    // Read without a wait in between, so TerminateThread is expected to return after the thread
    // has ended and its locals are destroyed.
    EXPECT_EQ(ExitCodeOf(thread.get()), 42u);
    EXPECT_TRUE(unwound.load());
  });
}

// The low word tells which kinds of input are waiting, the high word which kinds arrived since the
// last call. Asking clears the second and not the first, so two calls in a row differ.
TEST(MessageQueue, GetQueueStatusReportsWaitingAndNewInput) {
  OnFreshThread([&] {
    GetQueueStatus(QS_ALLEVENTS);
    EXPECT_EQ(GetQueueStatus(QS_ALLINPUT), 0u);
    PostThreadMessageA(GetCurrentThreadId(), WM_USER, 0, 0);
    const DWORD status = GetQueueStatus(QS_ALLINPUT);
    EXPECT_EQ(LOWORD(status) & QS_POSTMESSAGE, QS_POSTMESSAGE);
    EXPECT_EQ(HIWORD(status) & QS_POSTMESSAGE, QS_POSTMESSAGE);
    const DWORD again = GetQueueStatus(QS_ALLINPUT);
    EXPECT_EQ(LOWORD(again) & QS_POSTMESSAGE, QS_POSTMESSAGE) << "still waiting";
    EXPECT_EQ(HIWORD(again), 0u) << "nothing new since the last call";
    // The posted message is still waiting here; the result is zero because the mask asks for
    // timers alone.
    EXPECT_EQ(GetQueueStatus(QS_TIMER), 0u) << "masked out";
  });
}

// A thread that stops retrieving must not let its posters grow its queue
// without bound; what was queued stays intact and in order.
TEST(MessageQueue, AFullQueueRefusesFurtherPostsAndKeepsWhatItHas) {
  OnFreshThread([&] {
    GetQueueStatus(QS_ALLEVENTS);
    const DWORD self = GetCurrentThreadId();
    // The queue's limit as the test expects it: posts 0 to 9999 fit and the next one is refused.
    constexpr UINT kQuota = 10000;
    for (UINT i = 0; i < kQuota; ++i) ASSERT_TRUE(PostThreadMessageA(self, WM_USER, i, 0)) << i;
    SetLastError(0);
    EXPECT_FALSE(PostThreadMessageA(self, WM_USER, kQuota, 0));
    EXPECT_EQ(GetLastError(), ERROR_NOT_ENOUGH_QUOTA);
    MSG msg;
    ASSERT_TRUE(PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE));
    EXPECT_EQ(msg.wParam, 0u);
    EXPECT_TRUE(PostThreadMessageA(self, WM_USER, kQuota, 0)) << "room again after one was taken";
    // Number 0 has been taken already, so counting starts at 1. The queue then holds 1 to 9999 and
    // the late post 10000, which leaves the counter at 10001.
    WPARAM expected = 1;
    while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) ASSERT_EQ(msg.wParam, expected++);
    EXPECT_EQ(expected, kQuota + 1);
  });
}

// Each call reports failure in its own way: PeekMessageA with FALSE, GetMessageA with -1 and
// DispatchMessageA with 0.
TEST(MessageQueue, BadArgumentsFailCleanly) {
  OnFreshThread([&] {
    SetLastError(0);
    EXPECT_FALSE(PeekMessageA(nullptr, nullptr, 0, 0, PM_REMOVE));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(GetMessageA(nullptr, nullptr, 0, 0), -1);
    EXPECT_EQ(DispatchMessageA(nullptr), 0);
    SetLastError(0);
    EXPECT_FALSE(PostMessageA(reinterpret_cast<HWND>(0x12345678), WM_USER, 0, 0));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_WINDOW_HANDLE);
    // A well-formed message with a null window: there is no procedure to call, so dispatching
    // yields 0. It is no key message either, so TranslateMessage has no work to do.
    MSG thread_message{nullptr, WM_USER, 0, 0, 0, {0, 0}};
    EXPECT_EQ(DispatchMessageA(&thread_message), 0) << "thread messages are not dispatched";
    EXPECT_FALSE(TranslateMessage(&thread_message));
  });
}

}  // namespace
