// Generator of long realistic packet streams: mixed paging traffic paced as frames.
#pragma once

#include <cstdint>
#include <functional>
#include <span>

namespace flexgen {

struct TrafficOptions {
  std::uint64_t frames = 1920;   // 1920 frames of 1.875 s make one hour
  unsigned sources = 8;          // address list indexes 0..sources-1 receive messages (1..64)
  std::uint64_t seed = 1;
  unsigned damage_per_mille = 5; // share of message words sent with the error flag and a flipped bit
};

// Per-kind counts of what a run produced (for the tool's summary line and for tests).
struct TrafficSummary {
  std::uint64_t frames = 0;
  std::uint64_t words = 0;
  std::uint64_t alpha = 0;
  std::uint64_t numeric = 0;
  std::uint64_t short_messages = 0;
  std::uint64_t address_only = 0;
  std::uint64_t binary = 0;
  std::uint64_t fragmented = 0;     // messages sent in more than one fragment
  std::uint64_t group_calls = 0;    // temporary address assignments followed by their message
  std::uint64_t damaged_words = 0;
};

// Generates the stream frame by frame and hands each frame's packets to `sink` (called once per
// frame, on the caller's thread; the span is valid during the call). The same options give the
// same stream on every machine. Memory stays constant whatever the length.
TrafficSummary GenerateTraffic(const TrafficOptions& options,
                               const std::function<void(std::span<const std::uint32_t>)>& sink);

}  // namespace flexgen
