// The internal wait machinery other areas build on: custom waitables, BlockUntil, termination.
#include "test_threads.h"

#include "sync/event_object.h"
#include "sync/waitable.h"
#include "time/clock.h"

#include <winplat/clock.h>
#include <winplat/sync.h>
#include <winplat/time.h>

#include <gtest/gtest.h>

#include <atomic>
#include <deque>

using namespace winplat_test;
using std::chrono::milliseconds;

namespace {

// A queue in the style another area would write: its state under the
// dispatcher lock, signalled while it holds items.
class CountingQueue : public winplat::Waitable {
 public:
  // The item is added and the waiters are told under one hold of the lock, so no waiter can find
  // the queue empty and then miss the notification.
  void Push(int value) {
    winplat::DispatcherLock lock = winplat::LockDispatcher();
    m_items.push_back(value);
    NotifyLocked();
  }
  bool IsSignalledLocked() const override { return !m_items.empty(); }
  // Only counts the call and leaves the item in place, so the queue stays signalled until Pop
  // takes the item out.
  void ConsumeLocked() override { ++m_consumed; }
  // The queue must not be empty, since front() on an empty deque is undefined. The test calls this
  // only after a wait has reported the queue signalled.
  int Pop() {
    winplat::DispatcherLock lock = winplat::LockDispatcher();
    int value = m_items.front();
    m_items.pop_front();
    return value;
  }
  int ConsumedCount() {
    winplat::DispatcherLock lock = winplat::LockDispatcher();
    return m_consumed;
  }

 private:
  std::deque<int> m_items;
  int m_consumed = 0;
};

TEST(InternalWait, CustomWaitableWakesAWaiterAndIsConsumedOnce) {
  winplat::VirtualClock bubble;
  bubble.Run([&] {
    CountingQueue queue;
    Handle producer = StartThread([&] {
      Sleep(300);
      queue.Push(17);
      return DWORD{0};
    });
    winplat::Waitable* objects[] = {&queue};
    const auto result = winplat::WaitForWaitables(objects, winplat::WaitMode::Any, winplat::DeadlineAfterMs(1000));
    EXPECT_EQ(result.status, winplat::WaitStatus::Signalled);
    EXPECT_EQ(result.index, 0u);
    // The wait ends with the push at 300 ms, not at its deadline of 1000 ms.
    EXPECT_EQ(bubble.Elapsed(), milliseconds(300));
    EXPECT_EQ(queue.ConsumedCount(), 1);
    EXPECT_EQ(queue.Pop(), 17);
    // The producer uses `queue` by reference, so it has to end before the queue is destroyed.
    WaitForSingleObject(producer.get(), INFINITE);
  });
}

TEST(InternalWait, EmptyListWaitsForTheDeadlineAlone) {
  winplat::VirtualClock bubble;
  bubble.Run([&] {
    // With no objects, a wait for any of them is not satisfied at once; it simply lasts until the
    // deadline.
    const auto result = winplat::WaitForWaitables({}, winplat::WaitMode::Any, winplat::DeadlineAfter(milliseconds(250)));
    EXPECT_EQ(result.status, winplat::WaitStatus::TimedOut);
    EXPECT_EQ(bubble.Elapsed(), milliseconds(250));
  });
}

TEST(InternalWait, BlockUntilWaitsForThePredicateOrTheDeadline) {
  winplat::VirtualClock bubble;
  bubble.Run([&] {
    winplat::WaitList list;
    int level = 0;  // guarded by the dispatcher lock
    Handle raiser = StartThread([&] {
      for (int i = 0; i < 3; ++i) {
        Sleep(100);
        // Taken after the sleep and released at the end of each round, so the lock is never held
        // while this thread sleeps.
        winplat::DispatcherLock lock = winplat::LockDispatcher();
        ++level;
        list.NotifyAllLocked();
      }
      return DWORD{0};
    });
    {
      winplat::DispatcherLock lock = winplat::LockDispatcher();
      auto reached_three = [&] { return level >= 3; };
      // BlockUntil is entered with the lock held and has to give it up while blocked, or the
      // raiser could never change `level`. It holds the lock again on return, which makes the
      // plain read of `level` below valid.
      EXPECT_TRUE(winplat::BlockUntil(lock, list, winplat::kNever, reached_three));
      EXPECT_EQ(level, 3);
      auto reached_four = [&] { return level >= 4; };
      // The level stays at 3, so this wait runs out and returns false. Its deadline counts from
      // 300 ms, when the third raise ended the first wait: 300 + 1000 = 1300.
      EXPECT_FALSE(winplat::BlockUntil(lock, list, winplat::DeadlineAfterMs(1000), reached_four));
    }
    EXPECT_EQ(bubble.Elapsed(), milliseconds(1300));
    WaitForSingleObject(raiser.get(), INFINITE);
  });
}

TEST(InternalWait, OwnEventObjectWithoutAHandle) {
  auto event = std::make_shared<winplat::EventObject>(winplat::EventReset::Auto, false);
  Handle setter = StartThread([&] {
    event->Set();
    return DWORD{0};
  });
  winplat::Waitable* objects[] = {event.get()};
  EXPECT_EQ(winplat::WaitForWaitables(objects, winplat::WaitMode::Any, winplat::kNever).status,
            winplat::WaitStatus::Signalled);
  // The wait used up the signal of the auto-reset event. This holds whether Set ran before or
  // during the wait.
  EXPECT_FALSE(event->IsSetForTest());
  WaitForSingleObject(setter.get(), INFINITE);
}

TEST(InternalWait, BlockUntilIsATerminationPoint) {
  winplat::VirtualClock bubble;
  bubble.Run([&] {
    winplat::WaitList list;
    std::atomic<bool> lock_held_on_unwind{false};
    Handle target = StartThread([&] {
      winplat::DispatcherLock lock = winplat::LockDispatcher();
      auto never = [] { return false; };
      try {
        // The predicate is never true and there is no deadline, so termination is the only way
        // out.
        winplat::BlockUntil(lock, list, winplat::kNever, never);
      } catch (const winplat::ThreadTermination&) {
        // Records whether the lock is held again while the exception passes through, as code that
        // unwinds here may touch guarded state. The rethrow lets the termination go on.
        lock_held_on_unwind = lock.owns_lock();
        throw;
      }
      return DWORD{0};
    });
    // Virtual time moves only once the target is blocked, so the request meets it inside
    // BlockUntil.
    Sleep(10);
    ASSERT_TRUE(TerminateThread(target.get(), 4));
    EXPECT_TRUE(lock_held_on_unwind.load());
    EXPECT_EQ(ExitCodeOf(target.get()), 4u);
  });
}

}  // namespace
