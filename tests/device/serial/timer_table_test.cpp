// Tests of the worker's software timers: the four entries, reuse of an id, periods on the tick, the wrap.
#include "serial/timer_table.h"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

using namespace recvdev;

namespace {

class RecordingTable : public TimerTable {
 public:
  RecordingTable() : TimerTable(nullptr) {}
  std::vector<std::pair<DWORD, DWORD>> fired;  // id, tick
  DWORD now = 0;

 protected:
  void Fire(DWORD id) override { fired.emplace_back(id, now); }
};

std::vector<DWORD> CallbackIds;
void RecordCallback(DWORD id) { CallbackIds.push_back(id); }

TEST(TimerTableTest, FifthTimerIsRefusedAndFreedSlotsAreReused) {
  RecordingTable table;
  EXPECT_EQ(table.Add(0, 1000, nullptr, 0), 0u);
  for (DWORD id = 1; id <= 4; ++id) EXPECT_EQ(table.Add(id, 1000, nullptr, 0), id);
  EXPECT_EQ(table.Count(), 4u);
  EXPECT_EQ(table.Add(5, 1000, nullptr, 0), 0u);
  // An id already in the table is taken even when all four are in use.
  EXPECT_EQ(table.Add(3, 2000, nullptr, 0), 3u);
  EXPECT_EQ(table.Count(), 4u);

  EXPECT_EQ(table.Remove(2), 1u);
  EXPECT_EQ(table.Remove(2), 0u);
  EXPECT_EQ(table.Remove(0), 0u);
  EXPECT_EQ(table.Count(), 3u);
  EXPECT_EQ(table.Add(5, 1000, nullptr, 0), 5u);
  EXPECT_EQ(table.Count(), 4u);
}

TEST(TimerTableTest, TimersRepeatOnTheTickAndReAddingRestartsThePeriod) {
  RecordingTable table;
  table.Add(7, 2000, nullptr, 500);
  // Checked every second: the 2000 ms timer added at 500 fires at 3000, then 5000.
  for (table.now = 1000; table.now <= 6000; table.now += 1000) table.Check(table.now);
  EXPECT_EQ(table.fired, (std::vector<std::pair<DWORD, DWORD>>{{7, 3000}, {7, 5000}}));

  table.fired.clear();
  table.Add(7, 2000, nullptr, 6500);  // restarts: not due at 7000 or 8000
  for (table.now = 7000; table.now <= 9000; table.now += 1000) table.Check(table.now);
  EXPECT_EQ(table.fired, (std::vector<std::pair<DWORD, DWORD>>{{7, 9000}}));
}

TEST(TimerTableTest, EntriesFireInOrderAcrossTheTickWrapAndCallbacksTakePrecedence) {
  RecordingTable table;
  CallbackIds.clear();
  const DWORD start = 0xFFFFF000u;
  table.Add(9, 1000, nullptr, start);
  table.Add(4, 1000, &RecordCallback, start);
  table.Add(6, 5000, nullptr, start);
  table.now = start + 2000;  // wrapped past 0
  table.Check(table.now);
  EXPECT_EQ(table.fired, (std::vector<std::pair<DWORD, DWORD>>{{9, start + 2000}}));
  EXPECT_EQ(CallbackIds, std::vector<DWORD>{4});
  EXPECT_EQ(table.Remove(4), 1u);
  table.now = start + 5000;
  table.Check(table.now);
  EXPECT_EQ(table.fired.back(), (std::pair<DWORD, DWORD>{6, start + 5000}));
  EXPECT_EQ(table.fired.size(), 3u);
  EXPECT_EQ(CallbackIds.size(), 1u);
}

}  // namespace
