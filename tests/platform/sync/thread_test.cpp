// Threads: exit codes, ExitThread, ids, the pseudo handle, bubble membership and exit hooks.
#include "test_threads.h"

#include "sync/thread_state.h"

#include <winplat/base.h>
#include <winplat/clock.h>
#include <winplat/sync.h>
#include <winplat/time.h>

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

using namespace winplat_test;

namespace {

// Checks what a thread reports about itself: its exit code, its id, the clock it reads and the
// moment its handle becomes signalled. The tests start a thread from a lambda that captures locals
// by reference, wait on its handle without limit and then read what it left behind, so that wait
// both keeps the locals alive and orders the thread's writes before the reads. SetOnDestroy makes
// unwinding visible, since its destructor sets a flag that the test owns and that must outlive the
// thread.
struct SetOnDestroy {
  std::atomic<bool>& flag;
  ~SetOnDestroy() { flag = true; }
};

// The guard sits one frame below the thread's lambda, so the flag is set only if ExitThread
// unwinds the stack instead of stopping the thread on the spot.
[[noreturn]] void ExitFromDeepInside(DWORD code, std::atomic<bool>& unwound) {
  SetOnDestroy guard{unwound};
  ExitThread(code);
}

TEST(Thread, ExitCodeIsStillActiveWhileRunningThenTheResult) {
  winplat::VirtualClock bubble;
  bubble.Run([] {
    Handle go = NewEvent(true, false);
    Handle thread = StartThread([&] {
      WaitForSingleObject(go.get(), INFINITE);
      return DWORD{42};
    });
    ASSERT_TRUE(thread);
    // This cannot race with a fast thread: whether or not it has reached its wait, it cannot
    // return 42 before SetEvent below.
    EXPECT_EQ(ExitCodeOf(thread.get()), STILL_ACTIVE);
    EXPECT_EQ(WaitForSingleObject(thread.get(), 0), WAIT_TIMEOUT);
    SetEvent(go.get());
    EXPECT_EQ(WaitForSingleObject(thread.get(), INFINITE), WAIT_OBJECT_0);
    EXPECT_EQ(ExitCodeOf(thread.get()), 42u);
    // A thread's handle stays signalled.
    EXPECT_EQ(WaitForSingleObject(thread.get(), 0), WAIT_OBJECT_0);
  });
}

TEST(Thread, ExitThreadUnwindsTheStackAndSetsTheCode) {
  std::atomic<bool> unwound{false};
  // The return type is spelled out because the body has no return statement to deduce DWORD from.
  Handle thread = StartThread([&]() -> DWORD {
    ExitFromDeepInside(7, unwound);
  });
  ASSERT_EQ(WaitForSingleObject(thread.get(), INFINITE), WAIT_OBJECT_0);
  EXPECT_TRUE(unwound.load());
  EXPECT_EQ(ExitCodeOf(thread.get()), 7u);
}

TEST(Thread, IdsAreUniqueNonzeroAndReportedToTheCreator) {
  DWORD reported = 0;
  std::atomic<DWORD> seen_inside{0};
  Handle thread = StartThread([&] {
    seen_inside = GetCurrentThreadId();
    return DWORD{0};
  }, &reported);
  ASSERT_EQ(WaitForSingleObject(thread.get(), INFINITE), WAIT_OBJECT_0);
  EXPECT_NE(reported, 0u);
  EXPECT_EQ(seen_inside.load(), reported);
  EXPECT_NE(reported, GetCurrentThreadId());
  // The handle is still open here, so an id stops counting as alive when its thread ends, not when
  // the handle is closed.
  EXPECT_FALSE(winplat::ThreadIdAlive(reported));
  EXPECT_TRUE(winplat::ThreadIdAlive(GetCurrentThreadId()));
}

TEST(Thread, PseudoHandleNamesTheCallingThread) {
  DWORD code = 0;
  ASSERT_TRUE(GetExitCodeThread(GetCurrentThread(), &code));
  EXPECT_EQ(code, STILL_ACTIVE);
  Handle thread = StartThread([] {
    DWORD inner = 0;
    return GetExitCodeThread(GetCurrentThread(), &inner) && inner == STILL_ACTIVE ? DWORD{1} : DWORD{2};
  });
  ASSERT_EQ(WaitForSingleObject(thread.get(), INFINITE), WAIT_OBJECT_0);
  EXPECT_EQ(ExitCodeOf(thread.get()), 1u);
}

TEST(Thread, SuspendedCreationAndNullStartAreRefused) {
  SetLastError(0);
  EXPECT_EQ(CreateThread(nullptr, 0, nullptr, nullptr, 0, nullptr), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  SetLastError(0);
  // The start routine is valid this time, which leaves CREATE_SUSPENDED as the reason for the
  // refusal.
  EXPECT_EQ(CreateThread(nullptr, 0, [](LPVOID) -> DWORD { return 0; }, nullptr, CREATE_SUSPENDED, nullptr), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

// Children and grandchildren of a bubble thread read the bubble's clock.
TEST(Thread, ThreadsCreatedInABubbleJoinIt) {
  winplat::VirtualClockOptions options;
  options.tick_start = 5000;
  winplat::VirtualClock bubble(options);
  std::atomic<DWORD> child_tick{0}, grandchild_tick{0};
  std::atomic<bool> child_virtual{false}, grandchild_virtual{false};
  bubble.Run([&] {
    // The clock starts at 5000, so the child reads 5000 + 1000 = 6000 and the grandchild, after
    // its own sleep, 6500.
    Sleep(1000);
    Handle child = StartThread([&] {
      child_virtual = winplat::InVirtualTime();
      child_tick = GetTickCount();
      Handle grandchild = StartThread([&] {
        Sleep(500);
        grandchild_virtual = winplat::InVirtualTime();
        grandchild_tick = GetTickCount();
        return DWORD{0};
      });
      WaitForSingleObject(grandchild.get(), INFINITE);
      return DWORD{0};
    });
    WaitForSingleObject(child.get(), INFINITE);
  });
  EXPECT_TRUE(child_virtual.load());
  EXPECT_TRUE(grandchild_virtual.load());
  EXPECT_EQ(child_tick.load(), 6000u);
  EXPECT_EQ(grandchild_tick.load(), 6500u);
  EXPECT_FALSE(winplat::InVirtualTime());
}

TEST(Thread, ExitHooksRunNewestFirstBeforeTheHandleIsSignalled) {
  std::vector<std::string> order;
  Handle thread = StartThread([&] {
    // The vector has no lock: both hooks run on the exiting thread, and the test reads it only
    // after the wait. A handle signalled before the hooks had run could show a short list.
    winplat::AtCurrentThreadExit([&] { order.push_back("first"); });
    winplat::AtCurrentThreadExit([&] { order.push_back("second"); });
    return DWORD{0};
  });
  ASSERT_EQ(WaitForSingleObject(thread.get(), INFINITE), WAIT_OBJECT_0);
  EXPECT_EQ(order, (std::vector<std::string>{"second", "first"}));
}

}  // namespace
