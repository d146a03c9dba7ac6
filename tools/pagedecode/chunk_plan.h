// Where a packet log is cut for decoding in pieces: chunks that start at frame ends, each with its warm-up.
#pragma once

#include <cstdint>
#include <vector>

namespace pagedecode {

// How many whole frames each chunk decodes first and throws away. The longest wait the stack
// keeps across frames bounds what a chunk can depend on:
// - a fragment with more to follow waits for its continuation through 32 frame ends and is
//   delivered as timed out at the 33rd;
// - a temporary assignment is armed by the first walk of its list and expires at the frame end
//   whose frame number equals its assigned frame: with the 7-bit frame number rising by one per
//   frame, at most 128 frame ends after its arming, 129 after its arrival.
// So 129 frames before a chunk hold everything a later message needs in a stream whose frame
// numbers run on; 136 leaves a margin. A continuation of a continuation (a message fragmented
// over more than 33 frames) or a stalled frame number can reach further back: the decoders
// compare their states at every cut and a mismatch is decoded on without a cut.
inline constexpr unsigned kWarmUpFrames = 136;

struct Chunk {
  std::uint64_t warm_up = 0;  // first record decoded
  std::uint64_t begin = 0;    // first record whose results are kept
  std::uint64_t end = 0;      // one past the last
};

// Does the record (4 bytes, big-endian) end a frame: a status packet with its end-of-frame bit?
inline bool EndsFrame(const std::uint8_t* record) { return record[0] == 0x7F && (record[3] & 0x04) != 0; }

// Cuts `count` records into chunks of about `chunk_records`, each beginning just after a
// frame end, with the warm-up of `warm_up_frames` frames before it (or from the log's start).
// One chunk when the log has no frame end past the first cut.
std::vector<Chunk> PlanChunks(const std::uint8_t* records, std::uint64_t count, std::uint64_t chunk_records,
                              unsigned warm_up_frames = kWarmUpFrames);

}  // namespace pagedecode
