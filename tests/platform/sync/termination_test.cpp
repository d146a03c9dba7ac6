// TerminateThread: the target unwinds from wherever it blocks, destructors run, waiters wake.
#include "test_threads.h"

#include "sync/fd_wait.h"
#include "sync/thread_state.h"

#include <winplat/base.h>
#include <winplat/clock.h>
#include <winplat/msg.h>
#include <winplat/sync.h>
#include <winplat/time.h>

#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <functional>

using namespace winplat_test;
using std::chrono::milliseconds;

namespace {

struct SetOnDestroy {
  std::atomic<bool>& flag;
  ~SetOnDestroy() { flag = true; }
};

struct BlockCase {
  const char* name;
  // Blocks for good; `never` is a manual event nobody sets, `held` a
  // critical section another thread owns.
  std::function<void(HANDLE never, LPCRITICAL_SECTION held)> block;
};

TEST(Terminate, EndsTheTargetWhereverItBlocksInTheLayer) {
  const BlockCase cases[] = {
      {"single wait", [](HANDLE never, LPCRITICAL_SECTION) { WaitForSingleObject(never, INFINITE); }},
      {"wait with a time-out", [](HANDLE never, LPCRITICAL_SECTION) { WaitForSingleObject(never, 3600000); }},
      {"wait for all", [](HANDLE never, LPCRITICAL_SECTION) {
         Handle other = NewEvent(true, true);
         const HANDLE both[] = {other.get(), never};
         WaitForMultipleObjects(2, both, TRUE, INFINITE);
       }},
      {"sleep", [](HANDLE, LPCRITICAL_SECTION) { Sleep(INFINITE); }},
      {"critical section", [](HANDLE, LPCRITICAL_SECTION held) { EnterCriticalSection(held); }},
      {"catch-all that swallows", [](HANDLE never, LPCRITICAL_SECTION) {
         try {
           WaitForSingleObject(never, INFINITE);
         } catch (...) {
           // Code that cannot tell the unwind from its own errors.
         }
         Sleep(10);  // the next wait throws again
       }},
  };
  for (const BlockCase& c : cases) {
    SCOPED_TRACE(c.name);
    winplat::VirtualClock bubble;
    bubble.Run([&] {
      Handle never = NewEvent(true, false);
      Handle release_owner = NewEvent(true, false);
      Handle owned = NewEvent(true, false);
      CRITICAL_SECTION held;
      InitializeCriticalSection(&held);
      Handle owner = StartThread([&] {
        EnterCriticalSection(&held);
        SetEvent(owned.get());
        WaitForSingleObject(release_owner.get(), INFINITE);
        LeaveCriticalSection(&held);
        return DWORD{0};
      });
      WaitForSingleObject(owned.get(), INFINITE);
      std::atomic<bool> unwound{false};
      std::atomic<bool> came_back{false};
      Handle target = StartThread([&] {
        SetOnDestroy guard{unwound};
        c.block(never.get(), &held);
        came_back = true;
        return DWORD{0};
      });
      Handle watcher = StartThread([&] { return WaitForSingleObject(target.get(), INFINITE); });
      Sleep(50);  // every thread is blocked before time can reach this
      ASSERT_EQ(ExitCodeOf(target.get()), STILL_ACTIVE);

      ASSERT_TRUE(TerminateThread(target.get(), 0x77));
      // TerminateThread returns only once the target has gone.
      EXPECT_EQ(ExitCodeOf(target.get()), 0x77u);
      EXPECT_TRUE(unwound.load());
      EXPECT_FALSE(came_back.load());
      EXPECT_EQ(WaitForSingleObject(watcher.get(), INFINITE), WAIT_OBJECT_0);
      EXPECT_EQ(ExitCodeOf(watcher.get()), WAIT_OBJECT_0);

      SetEvent(release_owner.get());
      WaitForSingleObject(owner.get(), INFINITE);
      DeleteCriticalSection(&held);
    });
  }
}

// Clean-up may wait: a destructor's sleep during the unwind runs in full,
// and TerminateThread waits for it.
TEST(Terminate, DestructorsMayWaitWhileTheStackUnwinds) {
  winplat::VirtualClock bubble;
  bubble.Run([&] {
    struct SlowCleanUp {
      std::atomic<bool>& done;
      ~SlowCleanUp() {
        Sleep(500);
        done = true;
      }
    };
    std::atomic<bool> done{false};
    Handle never = NewEvent(true, false);
    Handle target = StartThread([&] {
      SlowCleanUp clean_up{done};
      WaitForSingleObject(never.get(), INFINITE);
      return DWORD{0};
    });
    Sleep(100);
    ASSERT_TRUE(TerminateThread(target.get(), 5));
    EXPECT_TRUE(done.load());
    EXPECT_EQ(bubble.Elapsed(), milliseconds(600));
    EXPECT_EQ(ExitCodeOf(target.get()), 5u);
  });
}

// Exit hooks (other areas' per-thread clean-up) run for a terminated
// thread too, and their waits are not cut short.
TEST(Terminate, ExitHooksRunAndMayWait) {
  winplat::VirtualClock bubble;
  bubble.Run([&] {
    std::atomic<bool> hook_done{false};
    Handle never = NewEvent(true, false);
    Handle target = StartThread([&] {
      winplat::AtCurrentThreadExit([&] {
        Sleep(250);
        hook_done = true;
      });
      WaitForSingleObject(never.get(), INFINITE);
      return DWORD{0};
    });
    Sleep(100);
    ASSERT_TRUE(TerminateThread(target.get(), 6));
    EXPECT_TRUE(hook_done.load());
    EXPECT_EQ(bubble.Elapsed(), milliseconds(350));
    EXPECT_EQ(ExitCodeOf(target.get()), 6u);
  });
}

// The worker's stop sequence against a worker that no longer reads its
// queue: WM_QUIT is posted, ten virtual seconds pass, and termination ends
// the worker in its message wait.
TEST(Terminate, StuckMessageLoopIsEndedAfterTheStopTimeOut) {
  winplat::VirtualClock bubble;
  bubble.Run([&] {
    std::atomic<bool> unwound{false};
    Handle ready = NewEvent(true, false);
    DWORD id = 0;
    Handle worker = StartThread([&]() -> DWORD {
      SetOnDestroy guard{unwound};
      MSG msg;
      PeekMessageA(&msg, nullptr, 0, 0, PM_NOREMOVE);
      SetEvent(ready.get());
      // Waits on nothing but input and never takes it: input already
      // waiting would wake it at once, so it waits with no wake mask.
      for (;;) MsgWaitForMultipleObjects(0, nullptr, FALSE, INFINITE, 0);
    }, &id);
    ASSERT_EQ(WaitForSingleObject(ready.get(), INFINITE), WAIT_OBJECT_0);
    ASSERT_TRUE(PostThreadMessageA(id, WM_QUIT, 0, 0));
    const DWORD start = GetTickCount();
    EXPECT_EQ(WaitForSingleObject(worker.get(), 10000), WAIT_TIMEOUT);
    EXPECT_EQ(GetTickCount() - start, 10000u);
    ASSERT_TRUE(TerminateThread(worker.get(), static_cast<DWORD>(-1)));
    EXPECT_EQ(ExitCodeOf(worker.get()), 0xFFFFFFFFu);
    EXPECT_TRUE(unwound.load());
  });
}

TEST(Terminate, AThreadThatHasEndedKeepsItsCode) {
  Handle thread = StartThread([] { return DWORD{9}; });
  ASSERT_EQ(WaitForSingleObject(thread.get(), INFINITE), WAIT_OBJECT_0);
  EXPECT_TRUE(TerminateThread(thread.get(), 1));
  EXPECT_EQ(ExitCodeOf(thread.get()), 9u);
}

// While the target runs outside the layer, TerminateThread waits; the
// request is delivered at the target's next wait.
TEST(Terminate, CallerWaitsWhileTheTargetIsOutsideTheLayer) {
  std::atomic<bool> requested{false};
  std::atomic<bool> passed_wait{false};
  Handle never = NewEvent(true, false);
  Handle target = StartThread([&] {
    while (!requested.load()) {
      // Busy on purpose: the target must be outside the layer when asked.
    }
    WaitForSingleObject(never.get(), INFINITE);
    passed_wait = true;
    return DWORD{1};
  });
  Handle terminator = StartThread([&] { return TerminateThread(target.get(), 3) ? DWORD{0} : DWORD{1}; });
  // The terminator is blocked in TerminateThread until the target leaves.
  EXPECT_EQ(WaitForSingleObject(terminator.get(), 20), WAIT_TIMEOUT);
  requested = true;
  ASSERT_EQ(WaitForSingleObject(terminator.get(), INFINITE), WAIT_OBJECT_0);
  EXPECT_EQ(ExitCodeOf(terminator.get()), 0u);
  EXPECT_EQ(ExitCodeOf(target.get()), 3u);
  EXPECT_FALSE(passed_wait.load());
}

TEST(Terminate, InterruptsAWaitOnFileDescriptors) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  std::atomic<bool> unwound{false};
  std::atomic<int> status{-1};
  Handle target = StartThread([&] {
    SetOnDestroy guard{unwound};
    pollfd p{fds[0], POLLIN, 0};
    status = static_cast<int>(winplat::WaitForFds({&p, 1}, winplat::kNever));
    return DWORD{0};
  });
  ASSERT_TRUE(TerminateThread(target.get(), 11));
  EXPECT_EQ(ExitCodeOf(target.get()), 11u);
  EXPECT_TRUE(unwound.load());
  EXPECT_EQ(status.load(), -1);
  ::close(fds[0]);
  ::close(fds[1]);
}

TEST(Terminate, FdWaitReportsReadinessAndTimeOut) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  pollfd p{fds[0], POLLIN, 0};
  EXPECT_EQ(winplat::WaitForFds({&p, 1}, winplat::DeadlineAfterMs(10)), winplat::FdWaitStatus::TimedOut);
  ASSERT_EQ(::write(fds[1], "x", 1), 1);
  EXPECT_EQ(winplat::WaitForFds({&p, 1}, winplat::kNever), winplat::FdWaitStatus::Ready);
  EXPECT_TRUE(p.revents & POLLIN);
  ::close(fds[0]);
  ::close(fds[1]);
}

TEST(Terminate, OnTheCallingThreadItActsAsExitThread) {
  std::atomic<bool> unwound{false};
  Handle thread = StartThread([&] {
    SetOnDestroy guard{unwound};
    TerminateThread(GetCurrentThread(), 21);
    return DWORD{0};
  });
  ASSERT_EQ(WaitForSingleObject(thread.get(), INFINITE), WAIT_OBJECT_0);
  EXPECT_TRUE(unwound.load());
  EXPECT_EQ(ExitCodeOf(thread.get()), 21u);
}

}  // namespace
