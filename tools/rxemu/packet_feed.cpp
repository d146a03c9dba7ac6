// The packet feed: packet words cut into the steps in which the receiver sends them.
#include "packet_feed.h"

#include <cmath>

namespace rxemu {

namespace {
// Hands out a shared, unmodified word list step by step: Next moves a cursor to the end of a frame
// or by one word, and makes up status words when the list is empty. The constructor settles the
// pacing and interval once, and the caller does the waiting.
constexpr std::uint32_t kStatusId = 0x7F;
constexpr std::uint32_t kEndOfFrameBit = 0x0004;
}  // namespace

bool IsEndOfFrame(std::uint32_t word) { return (word >> 24) == kStatusId && (word & kEndOfFrameBit) != 0; }

// Status 0x8014 with frame 5 gives 0x7F858014. The mask keeps larger frame numbers out of the
// neighbouring bits.
std::uint32_t StatusPacketWord(std::uint16_t status, std::uint8_t frame) {
  return (kStatusId << 24) | (1u << 23) | (std::uint32_t{frame & 0x7Fu} << 16) | status;
}

PacketFeed::PacketFeed(const ReceiverOptions& options)
    : m_words(options.feed),
      m_pacing(options.pacing),
      m_end(options.feed_end),
      m_idle_status(options.idle_status),
      m_idle_word(options.idle_status_word) {
  // Without words only idle status can be sent, and that goes by the frame period.
  if (m_pacing == Pacing::PacketsPerSecond && (!m_words || m_words->empty())) m_pacing = Pacing::FlexFrames;
  if (m_pacing == Pacing::FlexFrames) {
    m_interval = options.frame_period;
  } else {
    // In nanoseconds: 4 packets per second give 250000000.
    m_interval = Duration(static_cast<Duration::rep>(std::llround(1e9 / options.packets_per_second)));
  }
  if (m_interval.count() <= 0) m_interval = Duration(1);
}

bool PacketFeed::Empty() const { return (!m_words || m_words->empty()) && !m_idle_status; }

bool PacketFeed::Next(std::vector<std::uint32_t>& words) {
  words.clear();
  if (!m_words || m_words->empty()) {
    if (!m_idle_status) return false;
    words.push_back(StatusPacketWord(m_idle_word, static_cast<std::uint8_t>(m_idle_frame)));
    m_idle_frame = (m_idle_frame + 1) % 128;
    return true;
  }
  const auto& all = *m_words;
  if (m_next >= all.size()) {
    if (m_end == FeedEnd::Stop) return false;
    m_next = 0;
  }
  if (m_pacing == Pacing::PacketsPerSecond) {
    words.push_back(all[m_next++]);
    return true;
  }
  // A tail without an end-of-frame word forms a last step of its own; looping does not join it to
  // the start.
  while (m_next < all.size()) {
    std::uint32_t word = all[m_next++];
    words.push_back(word);
    if (IsEndOfFrame(word)) break;
  }
  return true;
}

}  // namespace rxemu
