// Critical sections: recursion, exclusion, and waiting to enter on the virtual clock.
#include "test_threads.h"

#include <winplat/clock.h>
#include <winplat/sync.h>
#include <winplat/time.h>

#include <gtest/gtest.h>

#include <atomic>
#include <vector>

using namespace winplat_test;
using std::chrono::milliseconds;

namespace {

class CriticalSectionTest : public ::testing::Test {
 protected:
  void SetUp() override { InitializeCriticalSection(&m_section); }
  void TearDown() override { DeleteCriticalSection(&m_section); }
  CRITICAL_SECTION m_section;
};

TEST_F(CriticalSectionTest, OwnerMayEnterAgainAndMustLeaveAsOften) {
  EnterCriticalSection(&m_section);
  EnterCriticalSection(&m_section);
  LeaveCriticalSection(&m_section);
  Handle other = StartThread([&] { return TryEnterCriticalSection(&m_section) ? DWORD{1} : DWORD{0}; });
  WaitForSingleObject(other.get(), INFINITE);
  EXPECT_EQ(ExitCodeOf(other.get()), 0u) << "still held once";
  LeaveCriticalSection(&m_section);
  Handle again = StartThread([&] {
    if (!TryEnterCriticalSection(&m_section)) return DWORD{0};
    LeaveCriticalSection(&m_section);
    return DWORD{1};
  });
  WaitForSingleObject(again.get(), INFINITE);
  EXPECT_EQ(ExitCodeOf(again.get()), 1u);
}

TEST_F(CriticalSectionTest, LeaveByAThreadThatDoesNotOwnItChangesNothing) {
  EnterCriticalSection(&m_section);
  Handle stranger = StartThread([&] {
    LeaveCriticalSection(&m_section);
    return TryEnterCriticalSection(&m_section) ? DWORD{1} : DWORD{0};
  });
  WaitForSingleObject(stranger.get(), INFINITE);
  EXPECT_EQ(ExitCodeOf(stranger.get()), 0u);
  LeaveCriticalSection(&m_section);
}

// Unsynchronised read-modify-write under the lock: lost updates show up as
// a short total, and ThreadSanitizer reports the race if exclusion fails.
TEST_F(CriticalSectionTest, ExcludesOtherThreads) {
  long counter = 0;
  std::vector<Handle> threads;
  for (int t = 0; t < 4; ++t) {
    threads.push_back(StartThread([&] {
      for (int i = 0; i < 20000; ++i) {
        EnterCriticalSection(&m_section);
        const long seen = counter;
        counter = seen + 1;
        LeaveCriticalSection(&m_section);
      }
      return DWORD{0};
    }));
  }
  for (Handle& t : threads) WaitForSingleObject(t.get(), INFINITE);
  EXPECT_EQ(counter, 80000);
}

// A member that sleeps while holding the lock and another that waits to
// enter: the waiter counts as blocked, so virtual time moves on.
TEST_F(CriticalSectionTest, WaitingToEnterLetsVirtualTimeMove) {
  winplat::VirtualClock bubble;
  bubble.Run([&] {
    Handle holder = StartThread([&] {
      EnterCriticalSection(&m_section);
      Sleep(1000);
      LeaveCriticalSection(&m_section);
      return DWORD{0};
    });
    Sleep(1);
    const DWORD before = GetTickCount();
    EnterCriticalSection(&m_section);
    EXPECT_EQ(GetTickCount() - before, 999u);
    LeaveCriticalSection(&m_section);
    WaitForSingleObject(holder.get(), INFINITE);
  });
}

}  // namespace
