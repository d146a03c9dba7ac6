// Helpers that run flexgen streams and hand-built packets through a stack session.
#pragma once

#include <flexgen/packet.h>
#include <flexgen/stream.h>
#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "stack_harness.h"

namespace stacktest {

using flexgen::Address;
using flexgen::Phase;

// Builds a stream with `build` and feeds all of it; every packet must be accepted.
inline void FeedStream(StackSessionHarness& h, const std::function<void(flexgen::Stream&)>& build) {
  flexgen::Stream stream;
  build(stream);
  const std::vector<std::uint32_t> words = stream.Words();
  const auto failures = h.FeedAll(words);
  for (const auto& [index, code] : failures) {
    ADD_FAILURE() << "packet " << index << " (" << std::hex << words[index] << ") failed with " << code;
  }
}

// An address packet with its fields as raw numbers (vector word may exceed 87).
constexpr std::uint32_t RawAddress(unsigned vector_word, unsigned index, unsigned phase = 0, bool no_vector = false) {
  return 0x01000000u | (phase << 21) | (index << 8) | (no_vector ? 0x80u : 0u) | (vector_word & 0x7F);
}

constexpr std::uint32_t EndOfFrame(std::uint16_t status = flexgen::kDefaultFrameStatus) {
  return 0x7F000000u | status | flexgen::kStatusEndOfFrame;
}

}  // namespace stacktest
