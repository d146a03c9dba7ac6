// Events: manual and auto reset, initial state, and how many waiters a set releases.
#include "test_threads.h"

#include <winplat/base.h>
#include <winplat/clock.h>
#include <winplat/sync.h>
#include <winplat/time.h>

#include <gtest/gtest.h>

#include <atomic>
#include <vector>

using namespace winplat_test;

namespace {

struct EventCase {
  const char* name;
  bool manual;
  bool initial;
  // Results of: wait(0), wait(0) again, after SetEvent: wait(0), wait(0), after ResetEvent: wait(0).
  DWORD first, second, after_set, after_set_again, after_reset;
};

TEST(Event, StateTransitionsByResetKind) {
  const EventCase cases[] = {
      {"manual, initially set", true, true, WAIT_OBJECT_0, WAIT_OBJECT_0, WAIT_OBJECT_0, WAIT_OBJECT_0, WAIT_TIMEOUT},
      {"manual, initially clear", true, false, WAIT_TIMEOUT, WAIT_TIMEOUT, WAIT_OBJECT_0, WAIT_OBJECT_0, WAIT_TIMEOUT},
      {"auto, initially set", false, true, WAIT_OBJECT_0, WAIT_TIMEOUT, WAIT_OBJECT_0, WAIT_TIMEOUT, WAIT_TIMEOUT},
      {"auto, initially clear", false, false, WAIT_TIMEOUT, WAIT_TIMEOUT, WAIT_OBJECT_0, WAIT_TIMEOUT, WAIT_TIMEOUT},
  };
  for (const EventCase& c : cases) {
    SCOPED_TRACE(c.name);
    Handle event = NewEvent(c.manual, c.initial);
    ASSERT_TRUE(event);
    EXPECT_EQ(WaitForSingleObject(event.get(), 0), c.first);
    EXPECT_EQ(WaitForSingleObject(event.get(), 0), c.second);
    ASSERT_TRUE(SetEvent(event.get()));
    EXPECT_EQ(WaitForSingleObject(event.get(), 0), c.after_set);
    EXPECT_EQ(WaitForSingleObject(event.get(), 0), c.after_set_again);
    ASSERT_TRUE(SetEvent(event.get()));
    ASSERT_TRUE(ResetEvent(event.get()));
    EXPECT_EQ(WaitForSingleObject(event.get(), 0), c.after_reset);
  }
}

TEST(Event, NameIsAcceptedAndEventsStayDistinct) {
  Handle a(CreateEventA(nullptr, TRUE, FALSE, "Ready"));
  Handle b(CreateEventA(nullptr, TRUE, FALSE, "Ready"));
  ASSERT_TRUE(a && b);
  SetEvent(a.get());
  EXPECT_EQ(WaitForSingleObject(b.get(), 0), WAIT_TIMEOUT);
}

// Three threads wait; each SetEvent of an auto-reset event releases exactly
// one of them, a manual-reset event releases all. On the virtual clock the
// root's short sleep ends only after every released thread has run.
TEST(Event, SetReleasesOneWaiterForAutoResetAndAllForManual) {
  for (bool manual : {false, true}) {
    SCOPED_TRACE(manual ? "manual" : "auto");
    winplat::VirtualClock bubble;
    bubble.Run([&] {
      Handle event = NewEvent(manual, false);
      std::atomic<int> released{0};
      std::vector<Handle> threads;
      for (int i = 0; i < 3; ++i) {
        threads.push_back(StartThread([&] {
          EXPECT_EQ(WaitForSingleObject(event.get(), INFINITE), WAIT_OBJECT_0);
          ++released;
          return DWORD{0};
        }));
      }
      Sleep(10);
      EXPECT_EQ(released.load(), 0);
      SetEvent(event.get());
      Sleep(10);
      EXPECT_EQ(released.load(), manual ? 3 : 1);
      if (!manual) {
        SetEvent(event.get());
        Sleep(10);
        EXPECT_EQ(released.load(), 2);
        SetEvent(event.get());
      }
      for (Handle& t : threads) EXPECT_EQ(WaitForSingleObject(t.get(), INFINITE), WAIT_OBJECT_0);
      EXPECT_EQ(released.load(), 3);
      // An auto-reset event consumed by its waiters is clear again.
      EXPECT_EQ(WaitForSingleObject(event.get(), 0), manual ? WAIT_OBJECT_0 : WAIT_TIMEOUT);
    });
  }
}

}  // namespace
