// The message store: identifiers, exhaustion, blocks returned and reused, slots, consistency under traffic.
#include <gtest/gtest.h>

#include <flexgen/traffic.h>

#include <string>

#include "decoder.h"
#include "exports.h"
#include "stack_streams.h"

namespace stacktest {
namespace {

using pagestack::CurrentDecoder;

constexpr std::uint32_t AddressOnly(unsigned index) { return RawAddress(0, index, 0, true); }

TEST(StackStore, IdentifiersCycleThroughZeroTo254) {
  StackSessionHarness h;
  for (unsigned i = 0; i < 256; ++i) ASSERT_EQ(h.Feed(AddressOnly(i % 100)), 0u);
  ASSERT_EQ(h.messages.size(), 256u);
  EXPECT_EQ(h.messages[0].id, 0);
  EXPECT_EQ(h.messages[254].id, 254);
  EXPECT_EQ(h.messages[255].id, 0) << "255 is never handed out";
  EXPECT_EQ(h.messages[255].Number() >> 6, 255u) << "the sequence counter goes on";
}

TEST(StackStore, NewerMessageWinsWhenIdentifiersRepeat) {
  StackSessionHarness h(OnReady::ReadAndKeep);
  for (unsigned i = 0; i < 256; ++i) ASSERT_EQ(h.Feed(AddressOnly(i < 255 ? 1 : 2)), 0u);
  const BYTE id = 0;
  BYTE attr[14];
  ASSERT_TRUE(CVFSGetMsgAttrib(h.Session(), &id, attr, 0));
  EXPECT_EQ(attr[12], 2);
  ASSERT_TRUE(CVFSDeleteMsg(h.Session(), &id));
  ASSERT_TRUE(CVFSGetMsgAttrib(h.Session(), &id, attr, 0));
  EXPECT_EQ(attr[12], 1) << "the older one is found once the newer is gone";
}

TEST(StackStore, ExhaustedStoreRebuildsTheDecoder) {
  StackSessionHarness h(OnReady::ReadAndKeep);
  for (unsigned i = 0; i < 270; ++i) ASSERT_EQ(h.Feed(AddressOnly(7)), 0u) << i;
  ASSERT_NE(CurrentDecoder(), nullptr);
  EXPECT_EQ(CurrentDecoder()->Store().FreeBlocks(), 0);
  EXPECT_EQ(h.Feed(AddressOnly(8)), CVFS_ERR_BUILD_SPACE);
  EXPECT_EQ(CurrentDecoder()->Store().FreeBlocks(), 270);
  EXPECT_EQ(CurrentDecoder()->Store().StoredMessages(), 0);
  for (BYTE id : {BYTE{0}, BYTE{100}, BYTE{254}}) EXPECT_FALSE(CVFSGetMsgAttrib(h.Session(), &id, nullptr, 0));
  ASSERT_EQ(h.Feed(AddressOnly(9)), 0u);
  EXPECT_EQ(h.messages.back().id, 0);
  EXPECT_EQ(h.messages.back().Number() >> 6, 0u);
}

TEST(StackStore, LongMessageSpansBlocksAndGivesThemBack) {
  std::string text;
  for (int i = 0; i < 250; ++i) text += static_cast<char>('A' + i % 26);
  StackSessionHarness h(OnReady::ReadAndKeep);
  FeedStream(h, [&](flexgen::Stream& s) { s.Frame(0).Alpha(Address::Short(5), text); });
  ASSERT_EQ(h.messages.size(), 1u);
  EXPECT_EQ(h.messages[0].text, text);
  EXPECT_EQ(h.messages[0].get_msg_error, 0u);
  // 86 stored words: 258 data bytes = 8 in the first block and 250 in nine more.
  EXPECT_EQ(CurrentDecoder()->Store().FreeBlocks(), 270 - 10);
  const BYTE id = h.kept_ids.at(0);
  ASSERT_TRUE(CVFSDeleteMsg(h.Session(), &id));
  EXPECT_EQ(CurrentDecoder()->Store().FreeBlocks(), 270);
  EXPECT_EQ(CurrentDecoder()->Check(), nullptr);
}

// More than 34 messages waiting for their next fragment at once: the one without a slot is
// dropped with runtime event 3, nothing else is lost, and the others time out normally.
TEST(StackStore, AllSlotsBusyDropsTheNewMessageOnly) {
  StackSessionHarness h;
  flexgen::Stream s;
  flexgen::MessageOptions o;
  o.more = flexgen::MoreFragments::Yes;
  unsigned index = 0;
  for (std::uint8_t frame = 0; frame < 5; ++frame) {
    flexgen::FrameBuilder& f = s.Frame(frame);
    for (int i = 0; i < 7; ++i) f.Alpha(Address::Short(static_cast<std::uint8_t>(index++)), "WAIT", o);
  }
  ASSERT_EQ(index, 35u);
  const std::vector<std::uint32_t> words = s.Words();
  for (std::uint32_t w : words) {
    ASSERT_EQ(h.Feed(w), 0u);
    ASSERT_EQ(CurrentDecoder()->Check(), nullptr);
  }
  // The node of the dropped message is flushed like one whose message never existed.
  EXPECT_EQ(h.RuntimeCodes(), (std::vector<DWORD>{3, 0x42}));
  EXPECT_EQ(CurrentDecoder()->Store().BusySlots(), 34);
  EXPECT_EQ(CurrentDecoder()->Store().StoredMessages(), 34);
  EXPECT_TRUE(h.messages.empty());
  for (int frame = 0; frame < 40; ++frame) ASSERT_EQ(h.Feed(EndOfFrame()), 0u);
  EXPECT_EQ(h.messages.size(), 34u);
  for (const Delivered& m : h.messages) EXPECT_EQ(m.Status(), 0x50);
  EXPECT_EQ(CurrentDecoder()->Store().FreeBlocks(), 270);
}

// The dropped message does not hold the phase: a continuation after it in the
// same frame and phase, which needs no new slot, still completes.
TEST(StackStore, AMessageDroppedForWantOfASlotLeavesTheRestOfItsPhase) {
  StackSessionHarness h;
  flexgen::Stream s;
  flexgen::MessageOptions waiting;
  waiting.more = flexgen::MoreFragments::Yes;
  waiting.message_number = 5;
  unsigned index = 0;
  for (std::uint8_t frame = 0; frame < 5; ++frame) {
    flexgen::FrameBuilder& f = s.Frame(frame);
    for (int i = 0; i < (frame < 4 ? 7 : 6); ++i) f.Alpha(Address::Short(static_cast<std::uint8_t>(index++)), "WAIT", waiting);
  }
  ASSERT_EQ(index, 34u);
  flexgen::MessageOptions rest;
  rest.message_number = 5;
  rest.fragment_number = 0;
  flexgen::FrameBuilder& last = s.Frame(5);
  last.Alpha(Address::Short(static_cast<std::uint8_t>(index)), "DROPPED", waiting);
  last.Alpha(Address::Short(0), "REST", rest);
  for (std::uint32_t w : s.Words()) {
    ASSERT_EQ(h.Feed(w), 0u);
    ASSERT_EQ(CurrentDecoder()->Check(), nullptr);
  }
  EXPECT_EQ(h.RuntimeCodes(), (std::vector<DWORD>{3, 0x42}));
  ASSERT_EQ(h.messages.size(), 1u);
  EXPECT_EQ(h.messages[0].text, "WAITREST");
  EXPECT_EQ(h.messages[0].Status(), 0x80);
}

// Traffic run through the stack, messages read and (in one run) kept: the store and the node
// pool stay consistent after every packet.
TEST(StackStore, StaysConsistentUnderTraffic) {
  for (const OnReady mode : {OnReady::ReadAndDelete, OnReady::ReadAndKeep}) {
    flexgen::TrafficOptions options;
    options.frames = 200;
    options.sources = 12;
    options.seed = 7;
    options.damage_per_mille = 20;
    std::vector<std::uint32_t> words;
    flexgen::GenerateTraffic(options, [&](std::span<const std::uint32_t> frame) {
      words.insert(words.end(), frame.begin(), frame.end());
    });
    StackSessionHarness h(mode);
    std::size_t failures = 0;
    for (std::size_t i = 0; i < words.size(); ++i) {
      const DWORD e = h.Feed(words[i]);
      if (e != 0) {
        ++failures;
        EXPECT_EQ(e, CVFS_ERR_BUILD_SPACE) << "packet " << i;
      }
      const char* why = CurrentDecoder()->Check();
      ASSERT_EQ(why, nullptr) << why << " after packet " << i;
    }
    EXPECT_GT(h.messages.size(), 100u);
    if (mode == OnReady::ReadAndDelete) {
      EXPECT_EQ(failures, 0u);
      for (const Delivered& m : h.messages) {
        EXPECT_TRUE(m.get_msg_error == 0 || m.get_msg_error == CVFS_ERR_SIGNATURE) << m.get_msg_error;
      }
    } else {
      EXPECT_GT(failures, 0u) << "kept messages fill the store";
    }
  }
}

}  // namespace
}  // namespace stacktest
