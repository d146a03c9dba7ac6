// The traffic generator: repeatable, well-formed frames, and a summary that matches the words sent.
#include <gtest/gtest.h>

#include <vector>

#include "flexgen/packet.h"
#include "flexgen/traffic.h"

namespace flexgen {
namespace {

using Words = std::vector<std::uint32_t>;

// Joins the frames handed to the callback into one list, copying the words out of the span during
// the call. The callback may run more often than options.frames, because late fragments add
// frames, so the check is a lower bound.
Words Generate(const TrafficOptions& options, TrafficSummary* summary = nullptr) {
  Words words;
  unsigned calls = 0;
  TrafficSummary s = GenerateTraffic(options, [&](std::span<const std::uint32_t> frame) {
    words.insert(words.end(), frame.begin(), frame.end());
    ++calls;
  });
  EXPECT_GE(calls, options.frames);
  if (summary) *summary = s;
  return words;
}

TEST(TrafficTest, SameSeedSameStream) {
  const Words a = Generate({.frames = 300, .sources = 8, .seed = 7});
  EXPECT_EQ(Generate({.frames = 300, .sources = 8, .seed = 7}), a);
  // Only the seed differs here, so equal words would mean that it is not used.
  EXPECT_NE(Generate({.frames = 300, .sources = 8, .seed = 8}), a);
}

TEST(TrafficTest, FramesAreWellFormedAndTheSummaryAddsUp) {
  TrafficSummary summary;
  // The counts checked at the end must all be above zero, so the run has to be long enough for the
  // rarer kinds of message to turn up with this seed.
  const Words words = Generate({.frames = 2000, .sources = 12, .seed = 3, .damage_per_mille = 20}, &summary);
  EXPECT_EQ(summary.words, words.size());
  EXPECT_EQ(summary.frames, 2000u);
  std::uint64_t end_of_frames = 0;
  std::uint64_t flagged = 0;
  int last_frame = -1;
  for (std::uint32_t w : words) {
    const std::uint8_t id = IdOf(w);
    ASSERT_FALSE(id >= 0x80 && id < 0xFF) << std::hex << w;
    ASSERT_FALSE(id > kLastWordNumber && id != kIdStatus && id != kIdPartId) << std::hex << w;
    // Bit 23 marks damage in vector and message words alone. End-of-frame status words set it for
    // a valid frame number, as in 0x7F808014, so without the range check they would be counted
    // too.
    if (id >= kFirstWordNumber && id <= kLastWordNumber && HasErrorFlag(w)) ++flagged;
    if (id == kIdAddress) {
      // Temporary addresses 0 to 15 have the indexes 0x80 to 0x8F, the highest an address word may
      // carry.
      ASSERT_LT((w >> 8) & 0xFF, 0x90u);
    }
    // Frame-start status words are passed over, as they repeat the number of the frame they open
    // and would break the count below.
    if (id == kIdStatus && (w & kStatusEndOfFrame)) {
      ASSERT_TRUE(HasErrorFlag(w)) << "frame number marked valid";
      const int frame = static_cast<int>((w >> 16) & 0x7F);
      if (last_frame >= 0) {
        // Frame numbers wrap from 127 to 0, which 2000 frames do many times.
        ASSERT_EQ(frame, (last_frame + 1) % 128);
      }
      last_frame = frame;
      ++end_of_frames;
    }
  }
  // Fragments due after the last frame get frames of their own.
  EXPECT_GE(end_of_frames, 2000u);
  EXPECT_EQ(flagged, summary.damaged_words);
  EXPECT_GT(summary.alpha, 0u);
  EXPECT_GT(summary.numeric, 0u);
  EXPECT_GT(summary.short_messages, 0u);
  EXPECT_GT(summary.address_only, 0u);
  EXPECT_GT(summary.binary, 0u);
  EXPECT_GT(summary.fragmented, 0u);
  EXPECT_GT(summary.group_calls, 0u);
  EXPECT_GT(summary.damaged_words, 0u);
}

TEST(TrafficTest, NoDamageMeansNoErrorFlags) {
  TrafficSummary summary;
  const Words words = Generate({.frames = 500, .sources = 4, .seed = 1, .damage_per_mille = 0}, &summary);
  EXPECT_EQ(summary.damaged_words, 0u);
  for (std::uint32_t w : words) {
    if (IdOf(w) >= kFirstWordNumber && IdOf(w) <= kLastWordNumber) {
      ASSERT_FALSE(HasErrorFlag(w));
    }
  }
}

}  // namespace
}  // namespace flexgen
