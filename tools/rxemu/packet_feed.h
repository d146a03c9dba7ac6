// The packet feed: packet words cut into the steps in which the receiver sends them.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "receiver_options.h"

namespace rxemu {

// One step is a FLEX frame (the words up to and including an end-of-frame
// status packet) or a single packet, by the pacing; steps come one interval
// apart. Without words and with idle status on, every step is one
// end-of-frame status packet with a running frame number.
class PacketFeed {
 public:
  explicit PacketFeed(const ReceiverOptions& options);

  // The words of the next step into `words`; false (and nothing) once the feed
  // is spent.
  bool Next(std::vector<std::uint32_t>& words);
  Duration Interval() const { return m_interval; }
  bool Empty() const;

 private:
  std::shared_ptr<const std::vector<std::uint32_t>> m_words;
  Pacing m_pacing;
  FeedEnd m_end;
  bool m_idle_status;
  std::uint16_t m_idle_word;
  Duration m_interval;
  std::size_t m_next = 0;
  std::uint32_t m_idle_frame = 0;
};

// True for a status packet (identifier 0x7F) with the end-of-frame bit.
bool IsEndOfFrame(std::uint32_t word);
// A status packet with the frame number marked valid.
std::uint32_t StatusPacketWord(std::uint16_t status, std::uint8_t frame);

}  // namespace rxemu
