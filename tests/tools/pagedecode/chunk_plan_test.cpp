// Cutting a log into chunks: cuts follow frame ends, warm-ups reach back whole frames.
#include "chunk_plan.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "pktlog/format.h"

namespace {

using pagedecode::Chunk;
using pagedecode::PlanChunks;

// Builds small logs from two words, an ordinary one and a frame end, and compares the chunks
// PlanChunks cuts with a table. Log encodes the words as records, since the planner reads the raw
// bytes. A chunk is a half-open range of record indices, begin to end, plus the earlier index
// where its warm-up starts; consecutive chunks meet without a gap.
constexpr std::uint32_t kWord = 0x02000000;
constexpr std::uint32_t kEnd = 0x7F800004;  // status, frame number valid, end of frame

std::vector<std::uint8_t> Log(const std::vector<std::uint32_t>& words) {
  std::vector<std::uint8_t> bytes;
  for (std::uint32_t w : words) {
    const auto r = pktlog::EncodeRecord(w);
    bytes.insert(bytes.end(), r.begin(), r.end());
  }
  return bytes;
}

// Frames of `length` records, the last of each a frame end.
std::vector<std::uint32_t> Frames(int frames, int length) {
  std::vector<std::uint32_t> words;
  for (int f = 0; f < frames; ++f) {
    for (int i = 1; i < length; ++i) words.push_back(kWord);
    words.push_back(kEnd);
  }
  return words;
}

TEST(ChunkPlan, CutsFollowFrameEndsAndWarmUpsReachBackWholeFrames) {
  struct Case {
    const char* what;
    std::vector<std::uint32_t> words;
    std::uint64_t chunk;
    unsigned warm_up;
    std::vector<Chunk> expected;
  };
  // First case: frames of 4 records end at 4, 8, 12 and so on. From 0 a size of 6 is reached
  // inside the second frame, so the cut falls at 8; from 8 it is reached at 14, so the next falls
  // at 16. One frame of warm-up puts the starts at 4 and 12.
  const Case cases[] = {
      {"a cut at the first frame end at or past the size", Frames(6, 4), 6, 1,
       {{0, 0, 8}, {4, 8, 16}, {12, 16, 24}}},
      {"a size that ends on a frame end cuts there", Frames(4, 4), 8, 1, {{0, 0, 8}, {4, 8, 16}}},
      {"two frames of warm-up", Frames(6, 4), 8, 2, {{0, 0, 8}, {0, 8, 16}, {8, 16, 24}}},
      {"a warm-up longer than the log so far starts at the log", Frames(3, 4), 4, 10,
       {{0, 0, 4}, {0, 4, 8}, {0, 8, 12}}},
      {"no frame end: one chunk", std::vector<std::uint32_t>(20, kWord), 5, 1, {{0, 0, 20}}},
      {"a status word without the end-of-frame bit is no cut",
       {kWord, 0x7F800000, kWord, kWord, kEnd, kWord}, 1, 1, {{0, 0, 5}, {0, 5, 6}}},
      {"the rest after the last frame end is the last chunk", {kWord, kEnd, kWord, kWord, kWord}, 2, 1,
       {{0, 0, 2}, {0, 2, 5}}},
  };
  for (const Case& c : cases) {
    const std::vector<std::uint8_t> log = Log(c.words);
    // The length is given in records, not bytes.
    const std::vector<Chunk> got = PlanChunks(log.data(), c.words.size(), c.chunk, c.warm_up);
    ASSERT_EQ(got.size(), c.expected.size()) << c.what;
    for (std::size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].warm_up, c.expected[i].warm_up) << c.what << ", chunk " << i;
      EXPECT_EQ(got[i].begin, c.expected[i].begin) << c.what << ", chunk " << i;
      EXPECT_EQ(got[i].end, c.expected[i].end) << c.what << ", chunk " << i;
    }
  }
}

TEST(ChunkPlan, EmptyLogHasNoChunks) {
  // With no records the null pointer must not be read.
  EXPECT_TRUE(PlanChunks(nullptr, 0, 100, 1).empty());
}

}  // namespace
