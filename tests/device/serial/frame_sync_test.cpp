// Tests of the read side's frame finding: leading zeros, a stream that starts mid-frame, frames that are not valid.
#include "link/receiver_protocol.h"
#include "serial/frame_sync.h"

#include <gtest/gtest.h>

#include <cstring>
#include <span>
#include <string>
#include <vector>

using namespace recvdev;

namespace {

using receiver_protocol::Frame;

// Drives the sync as the read engine does, each read filled at once from `stream`.
struct Replay {
  std::vector<Frame> frames;
  std::vector<DWORD> read_sizes;
  int sync_losses = 0;
  std::vector<DWORD> resync_discards;  // one per "Discarded n bytes" line
};

// Feeds the stream in reads of just the size the sync asks for. It ends when the remaining bytes
// cannot fill the next read, so a short tail is never examined.
Replay Drive(const std::vector<BYTE>& stream) {
  Replay out;
  FrameSync sync;
  sync.Restart();
  std::size_t at = 0;
  while (at + sync.Requested() <= stream.size()) {
    // Taken before Examine, which decides the size of the next read.
    const DWORD n = sync.Requested();
    out.read_sizes.push_back(n);
    // The target need not be the start of the buffer: bytes kept from an earlier read stay in
    // front and the new ones complete them.
    std::memcpy(sync.ReadTarget(), stream.data() + at, n);
    at += n;
    const FrameSync::Outcome outcome = sync.Examine([](const BYTE* frame) {
      return receiver_protocol::IsValidFrame(std::span<const std::uint8_t, 6>(frame, 6));
    });
    if (outcome.kind == FrameSync::Kind::Frame) {
      out.frames.push_back(outcome.frame);
      if (outcome.resynced) out.resync_discards.push_back(outcome.discarded);
    }
    // Counted apart from the outcome's kind, once when the sync is lost and not for each byte of
    // the hunt that follows.
    if (outcome.lost_sync) ++out.sync_losses;
  }
  return out;
}

std::vector<BYTE> Cat(std::initializer_list<std::vector<BYTE>> parts) {
  std::vector<BYTE> out;
  for (const auto& part : parts) out.insert(out.end(), part.begin(), part.end());
  return out;
}
std::vector<BYTE> V(const Frame& frame) { return {frame.begin(), frame.end()}; }

const Frame kData = receiver_protocol::DataFrame(0x12345678);  // 85 12 34 56 78 99
const Frame kStatus = receiver_protocol::BuildFrame(receiver_protocol::FrameStatus, 1, 2, 3, 4);

struct Case {
  std::string name;
  std::vector<BYTE> stream;
  std::vector<Frame> frames;
  std::vector<DWORD> read_sizes;  // empty: not checked
  int sync_losses;
  std::vector<DWORD> resync_discards;
};

TEST(FrameSyncTest, FindsFramesInTheStream) {
  // The check byte is computed to fit, so the type byte alone makes this frame invalid. The same
  // holds for the next one.
  const Frame wrong_low_type = {0x80, 1, 2, 3, 4, receiver_protocol::CheckByte(std::array<BYTE, 5>{0x80, 1, 2, 3, 4})};
  const Frame wrong_high_type = {0x8C, 1, 2, 3, 4, receiver_protocol::CheckByte(std::array<BYTE, 5>{0x8C, 1, 2, 3, 4})};
  // kData with its check byte changed from 99 to 98, so only the check is wrong.
  const Frame even_check = {0x85, 0x12, 0x34, 0x56, 0x78, 0x98};
  const std::vector<Case> cases = {
      {"aligned", Cat({V(kData), V(kStatus)}), {kData, kStatus}, {6, 6}, 0, {}},
      {"two leading zeros cost one 2-byte read", Cat({{0, 0}, V(kData)}), {kData}, {6, 2}, 0, {}},
      {"six zeros in sync are skipped", Cat({{0, 0, 0, 0, 0, 0}, V(kStatus)}), {kStatus}, {6, 6}, 0, {}},
      {"mid-frame start", Cat({{0x56, 0x78, 0x99}, V(kData), V(kStatus)}), {kData, kStatus}, {6, 1, 1, 1, 6}, 1, {3}},
      {"zeros while hunting are discarded too", Cat({{0x11, 0, 0}, V(kData)}), {kData}, {6, 1, 2}, 1, {3}},
      {"type 0x80 is not a frame", Cat({V(wrong_low_type), V(kData)}), {kData}, {}, 1, {6}},
      {"type 0x8C is not a frame", Cat({V(wrong_high_type), V(kData)}), {kData}, {}, 1, {6}},
      {"an even check byte is not a frame", Cat({V(even_check), V(kData)}), {kData}, {}, 1, {6}},
      {"sync lost twice", Cat({{0x33}, V(kData), {0x44, 0x44}, V(kStatus)}), {kData, kStatus}, {}, 2, {1, 2}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Two leading zeros: the first read holds 00 00 85 12 34 56, the zeros go and 2 bytes are
    // missing, hence reads of 6 and 2. Mid-frame: 56 78 99 85 12 34 is no frame, so one byte is
    // dropped and one read, three times, until 85 stands in front. That is one loss and 3
    // discards.
    const Replay r = Drive(c.stream);
    EXPECT_EQ(r.frames, c.frames);
    // An empty list means the case does not fix its read sizes, not that no read took place.
    if (!c.read_sizes.empty()) {
      EXPECT_EQ(r.read_sizes, c.read_sizes);
    }
    EXPECT_EQ(r.sync_losses, c.sync_losses);
    EXPECT_EQ(r.resync_discards, c.resync_discards);
  }
}

TEST(FrameSyncTest, APartialReadDropsWhatCameAndAsksForAWholeFrame) {
  FrameSync sync;
  sync.Restart();
  std::memcpy(sync.ReadTarget(), V(kData).data(), 6);
  // The bytes are a valid frame, but the callback decides, and its refusal sends the sync hunting.
  sync.Examine([](const BYTE*) { return false; });  // hunting now, one byte asked
  ASSERT_EQ(sync.Requested(), 1u);
  sync.DropPartial();
  EXPECT_EQ(sync.Requested(), 6u);
  EXPECT_EQ(sync.ReadTarget(), sync.Buffer());
  EXPECT_FALSE(sync.InSync());  // still hunting: the next valid frame reports the discards
  // Restart differs from DropPartial in that it also ends the hunt and clears the count of
  // discarded bytes.
  sync.Restart();
  EXPECT_TRUE(sync.InSync());
  EXPECT_EQ(sync.Discarded(), 0u);
}

}  // namespace
