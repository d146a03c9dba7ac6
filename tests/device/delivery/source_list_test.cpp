// SourceList and the manager's source operations: slots, positions, receiver words, activation notices.
#include "delivery/source_list.h"

#include "delivery_fixture.h"

#include <gmock/gmock.h>
#include <cstring>
#include <gtest/gtest.h>

using namespace recvdev;

namespace {

using delivery_test::FakeDevice;
using delivery_test::ManagerTest;
using delivery_test::Window;
using testing::ElementsAre;
using testing::IsEmpty;

// Checks a table of 16 source slots and the words it sends to the receiver when a slot is filled
// or cleared. Src builds a record whose other fields hold fixed filler, so that a test varies only
// the two addresses. Passing a null device changes the list without sending anything, which the
// tests use to prepare slots; a FakeDevice records the words in order. The last test goes through
// the manager, where sending also depends on the stack having started.
tagWIRELESS_SOURCE Src(DWORD primary, DWORD secondary = 0) { return {20, 0xAAAA, primary, secondary, 0xBBBB}; }

TEST(SourceListTest, AddingProgramsTheSlotBetweenTwoMaskWords) {
  struct Case {
    DWORD primary;
    LONG used_before;  // slots 0.. already in use
    std::vector<DWORD> words;
  };
  // The first word carries the mask of slots in use before the change, the last one the mask after
  // it. The middle word is 0x80000000 plus the slot in bits 24 and up, plus the primary address +
  // 32768: 1234 gives 34002. In the third row 0x1FFFFF + 0x8000 = 0x207FFF, which is cut to 21
  // bits and leaves 0x7FFF.
  const std::vector<Case> cases = {
      {1234, 0, {0x78000000, 0x80000000 + 34002, 0x78000001}},
      {1234, 2, {0x78000003, 0x82000000 + 34002, 0x78000007}},
      // Only bits 0 to 20 of the sum reach the receiver.
      {0x1FFFFF, 0, {0x78000000, 0x80007FFF, 0x78000001}},
      {0xFFE00001, 15, {0x78007FFF, 0x8F008001, 0x7800FFFF}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.primary);
    SourceList list;
    for (LONG i = 0; i < c.used_before; ++i) {
      const auto s = Src(static_cast<DWORD>(i + 1));
      ASSERT_EQ(list.Add(&s, nullptr), 0);
    }
    FakeDevice device;
    const auto s = Src(c.primary);
    LONG slot = -1;
    ASSERT_EQ(list.Add(&s, &device, &slot), 0);
    EXPECT_EQ(slot, c.used_before);
    EXPECT_EQ(device.sent, c.words);
  }
}

TEST(SourceListTest, DeletingClearsTheSlotAndSendsItsEmptyAddress) {
  SourceList list;
  for (DWORD p : {10u, 20u, 30u}) {
    const auto s = Src(p);
    ASSERT_EQ(list.Add(&s, nullptr), 0);
  }
  FakeDevice device;
  ASSERT_EQ(list.Delete(1, &device), 0);
  // Slots 0 and 2 remain, so the mask is 5 both before and after: slot 1 is already disabled while
  // its address is overwritten. The empty address is 0 + 32768 = 0x8000.
  EXPECT_THAT(device.sent, ElementsAre(0x78000005u, 0x81008000u, 0x78000005u));
  EXPECT_EQ(list.Count(), 2);
  EXPECT_EQ(list.EnableMask(), 0x5);
  tagWIRELESS_SOURCE out{};
  EXPECT_EQ(list.Get(1, &out), -1);
  EXPECT_EQ(list.Delete(1, &device), -1);  // already free
  EXPECT_EQ(device.sent.size(), 3u);

  // The freed slot is the first one taken again.
  const auto d = Src(40);
  LONG slot = -1;
  ASSERT_EQ(list.Add(&d, nullptr, &slot), 0);
  EXPECT_EQ(slot, 1);
}

TEST(SourceListTest, RecordsComeBackAsStored) {
  SourceList list;
  const tagWIRELESS_SOURCE odd{99, 0x11111111, 0xFFE00005, 0x22222222, 0x33333333};
  ASSERT_EQ(list.Add(&odd, nullptr), 0);
  tagWIRELESS_SOURCE out{};
  ASSERT_EQ(list.Get(0, &out), 0);
  // The bits above 20 come back too. The cut to 21 bits applies to the words for the receiver, not
  // to the stored record.
  EXPECT_EQ(std::memcmp(&out, &odd, sizeof out), 0);
  // A slot is in use by its secondary value alone too.
  const auto only_secondary = Src(0, 7);
  ASSERT_EQ(list.Add(&only_secondary, nullptr), 0);
  EXPECT_EQ(list.Count(), 2);
  DWORD primary = 1, secondary = 1;
  ASSERT_TRUE(list.Lookup(1, SourceList::Replay::No, &primary, &secondary));
  EXPECT_EQ(primary, 0u);
  EXPECT_EQ(secondary, 7u);
}

TEST(SourceListTest, BadIndexesAndRecordsAreRefused) {
  SourceList list;
  const auto s = Src(5);
  ASSERT_EQ(list.Add(&s, nullptr), 0);
  FakeDevice device;
  tagWIRELESS_SOURCE out{};
  // -1 and 16 lie outside the table, while 1 is a valid index whose slot is free.
  for (LONG bad : {-1L, 16L, 1L}) {
    SCOPED_TRACE(bad);
    EXPECT_EQ(list.Get(bad, &out), -1);
    EXPECT_EQ(list.Delete(bad, &device), -1);
  }
  EXPECT_EQ(list.Get(0, nullptr), -1);
  EXPECT_EQ(list.Add(nullptr, &device), -1);
  // Address bits all zero (bits above 20 do not count): it could never be
  // told from a free slot, so it is not stored at all.
  const auto zero = Src(0xFFE00000, 0x00E00000);
  EXPECT_EQ(list.Add(&zero, &device), -1);
  EXPECT_EQ(list.Count(), 1);
  EXPECT_THAT(device.sent, IsEmpty());
}

TEST(SourceListTest, SeventeenthSourceIsRefusedAndSendsNothing) {
  SourceList list;
  for (DWORD i = 1; i <= 16; ++i) {
    const auto s = Src(i);
    ASSERT_EQ(list.Add(&s, nullptr), 0);
  }
  EXPECT_EQ(list.EnableMask(), 0xFFFF);
  FakeDevice device;
  const auto s = Src(17);
  EXPECT_EQ(list.Add(&s, &device), -1);
  EXPECT_EQ(list.Count(), 16);
  // A full list is detected before the first mask word goes out, so the receiver sees no
  // half-finished change.
  EXPECT_THAT(device.sent, IsEmpty());
}

TEST(SourceListTest, PositionsWalkTheSlotsInUse) {
  SourceList list;
  LONG position = 7;
  EXPECT_EQ(list.First(&position), -1);
  // A failed call leaves the caller's position as it was.
  EXPECT_EQ(position, 7);
  for (DWORD p = 1; p <= 16; ++p) {
    const auto s = Src(p);
    ASSERT_EQ(list.Add(&s, nullptr), 0);
  }
  for (LONG slot : {0L, 3L, 4L, 9L, 14L}) ASSERT_EQ(list.Delete(slot, nullptr), 0);
  std::vector<LONG> walked;
  ASSERT_EQ(list.First(&position), 0);
  // First already stands on a slot in use, so that slot is recorded before Next moves on.
  do walked.push_back(position);
  while (list.Next(&position) == 0);
  EXPECT_THAT(walked, ElementsAre(1, 2, 5, 6, 7, 8, 10, 11, 12, 13, 15));
  EXPECT_EQ(position, 15);
  position = 16;
  EXPECT_EQ(list.Next(&position), -1);
  position = -5;  // before the first slot: the walk starts at 0
  ASSERT_EQ(list.Next(&position), 0);
  EXPECT_EQ(position, 1);
}

TEST(SourceListTest, LookupDependsOnReplaying) {
  SourceList list;
  const auto s = Src(0x123, 0x456);
  ASSERT_EQ(list.Add(&s, nullptr), 0);
  struct Case {
    DWORD slot;
    SourceList::Replay replay;
    bool found;
    DWORD primary;
  };
  // Outside a replay a slot must be in use to be found. During a replay the lookup succeeds even
  // for a free slot or for 255, which is beyond the table, and then gives a primary address of 0.
  const std::vector<Case> cases = {
      {0, SourceList::Replay::No, true, 0x123},  {1, SourceList::Replay::No, false, 0},
      {16, SourceList::Replay::No, false, 0},    {0, SourceList::Replay::Yes, true, 0x123},
      {1, SourceList::Replay::Yes, true, 0},     {255, SourceList::Replay::Yes, true, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.slot);
    // The starting value shows that the 0 for an unknown slot is really written by the lookup.
    DWORD primary = 0xDEAD, secondary = 0xDEAD;
    EXPECT_EQ(list.Lookup(c.slot, c.replay, &primary, &secondary), c.found);
    if (c.found) {
      EXPECT_EQ(primary, c.primary);
    }
  }
}

// Through the manager: receiver words only once the stack has started, and
// an activation notice after every change.
TEST_F(ManagerTest, SourcesReachTheReceiverOnlyAfterTheStackStarted) {
  const auto early = Src(1234);
  ASSERT_EQ(manager.AddSource(&early), 0);
  EXPECT_THAT(host.device.sent, IsEmpty());
  EXPECT_EQ(host.Count(Window::Status, StatusMsgActivation), 1u);

  StartStack();
  const auto late = Src(1234);
  // The same address is accepted twice and takes a slot of its own. Slot 0 belongs to the early
  // source, so this one goes to slot 1 and the mask grows from 1 to 3.
  ASSERT_EQ(manager.AddSource(&late), 0);
  EXPECT_THAT(host.device.sent, ElementsAre(0x78000001u, 0x81000000u + 34002, 0x78000003u));
  EXPECT_EQ(manager.ActivationStatus(), 2u);
  ASSERT_EQ(manager.DeleteSourceAt(0), 0);
  EXPECT_EQ(host.device.sent.size(), 6u);
  EXPECT_EQ(host.Count(Window::Status, StatusMsgActivation), 3u);

  // Refusals post nothing.
  EXPECT_EQ(manager.DeleteSourceAt(0), -1);
  EXPECT_EQ(manager.AddSource(nullptr), -1);
  EXPECT_EQ(host.Count(Window::Status, StatusMsgActivation), 3u);
  tagWIRELESS_SOURCE out{};
  // Deleting slot 0 does not move the others: the late source is still at index 1.
  ASSERT_EQ(manager.GetSource(1, &out), 0);
  EXPECT_EQ(out.primary, 1234u);
  EXPECT_EQ(manager.SourceCapacity(), 16);
}

}  // namespace
