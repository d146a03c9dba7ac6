// Tests of the outbound ring: 170 frames and no more, order across the end of the ring, short gets.
#include "serial/outbound_queue.h"

#include <gtest/gtest.h>

#include <array>
#include <vector>

using namespace recvdev;

namespace {

std::array<BYTE, 6> FrameNo(int n) {
  return {static_cast<BYTE>(n), static_cast<BYTE>(n >> 8), 0xA5, 0x5A, static_cast<BYTE>(~n), 0x01};
}

TEST(OutboundQueueTest, HoldsAtMost170FramesAndRefusesTheNextWholly) {
  OutboundQueue queue;
  for (int i = 0; i < 170; ++i) ASSERT_TRUE(queue.Put(FrameNo(i).data(), 6)) << i;
  EXPECT_EQ(queue.Count(), 1020u);
  EXPECT_FALSE(queue.Put(FrameNo(170).data(), 6));
  EXPECT_EQ(queue.Count(), 1020u);
  // Three more bytes would make 1023, the most it holds; four would not fit.
  EXPECT_TRUE(queue.Put(FrameNo(0).data(), 3));
  EXPECT_FALSE(queue.Put(FrameNo(0).data(), 1));
  queue.Clear();
  EXPECT_EQ(queue.Count(), 0u);
  EXPECT_TRUE(queue.Put(FrameNo(1).data(), 6));
}

TEST(OutboundQueueTest, FramesComeOutInOrderAcrossTheEndOfTheRing) {
  OutboundQueue queue;
  // 1024 is not a multiple of 6, so frames straddle the end at varying cuts.
  int put = 0;
  int got = 0;
  for (int round = 0; round < 40; ++round) {
    for (int i = 0; i < 50; ++i) ASSERT_TRUE(queue.Put(FrameNo(put++).data(), 6));
    for (int i = 0; i < 50; ++i) {
      std::array<BYTE, 6> out{};
      ASSERT_TRUE(queue.Get(out.data(), 6));
      ASSERT_EQ(out, FrameNo(got++)) << "frame " << got - 1;
    }
  }
  EXPECT_EQ(queue.Count(), 0u);
}

TEST(OutboundQueueTest, AGetOfMoreThanIsHeldTakesNothing) {
  OutboundQueue queue;
  const auto frame = FrameNo(3);
  ASSERT_TRUE(queue.Put(frame.data(), 4));
  std::array<BYTE, 6> out{};
  EXPECT_FALSE(queue.Get(out.data(), 6));
  EXPECT_EQ(queue.Count(), 4u);
  EXPECT_TRUE(queue.Get(out.data(), 4));
  EXPECT_EQ(std::vector<BYTE>(out.begin(), out.begin() + 4), std::vector<BYTE>(frame.begin(), frame.begin() + 4));
}

}  // namespace
