// The packet feed: packet words cut into the steps in which the receiver sends them.
#include "packet_feed.h"

#include <cmath>
#include <ctime>

namespace rxemu {

namespace {
constexpr std::uint32_t kStatusId = 0x7F;
constexpr std::uint32_t kEndOfFrameBit = 0x0004;
constexpr std::uint32_t kFrameValidBit = 1u << 23;
constexpr unsigned kLastFrame = 127;
constexpr double kCycleSeconds = 240.0;  // 128 frames of 1.875 s
constexpr double kSecondStep = 7.5;
}  // namespace

std::vector<std::uint32_t> NetworkTimePackets(double seconds_since_1970) {
  const auto whole = static_cast<std::time_t>(std::floor(seconds_since_1970));
  std::tm t{};
  gmtime_r(&whole, &t);
  const unsigned year_field = static_cast<unsigned>(t.tm_year + 1900 - 1994) % 32;
  const auto steps = static_cast<unsigned>(std::floor((t.tm_sec + (seconds_since_1970 - whole)) / kSecondStep));
  const std::uint32_t date = (static_cast<unsigned>(t.tm_mon + 1) << 10) | (static_cast<unsigned>(t.tm_mday) << 5) |
                             year_field;
  const std::uint32_t time = (steps << 11) | (static_cast<unsigned>(t.tm_min) << 5) | static_cast<unsigned>(t.tm_hour);
  // Identifier 0, the function in bits 16-18.
  return {(1u << 16) | date, (2u << 16) | time};
}

std::optional<double> ParseNetworkTime(const std::string& text) {
  if (text.size() != 19 && !(text.size() == 21 && text.compare(19, 2, ".5") == 0)) return std::nullopt;
  std::tm t{};
  const char* end = strptime(text.c_str(), "%Y-%m-%dT%H:%M:%S", &t);
  if (end == nullptr || end != text.c_str() + 19 || t.tm_year + 1900 < 1994) return std::nullopt;
  const double seconds = static_cast<double>(timegm(&t)) + (text.size() == 21 ? 0.5 : 0.0);
  const double in_minute = t.tm_sec + (text.size() == 21 ? 0.5 : 0.0);
  if (std::fmod(in_minute, kSecondStep) != 0.0) return std::nullopt;
  return seconds;
}

void PacketFeed::AnnounceIfCycleStarts(std::vector<std::uint32_t>& words) {
  if (!m_network_time_s || !m_cycle_starts) return;
  m_cycle_starts = false;
  const std::vector<std::uint32_t> packets =
      NetworkTimePackets(*m_network_time_s + static_cast<double>(m_cycles++) * kCycleSeconds);
  words.insert(words.end(), packets.begin(), packets.end());
}

void PacketFeed::NoteEnd(std::uint32_t word) {
  // The end of frame 127 closes a cycle: the next packet is in frame 0.
  if (IsEndOfFrame(word) && (word & kFrameValidBit) && ((word >> 16) & 0x7F) == kLastFrame) m_cycle_starts = true;
}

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
      m_idle_word(options.idle_status_word),
      m_network_time_s(options.network_time_s) {
  if (m_pacing == Pacing::PacketsPerSecond && (!m_words || m_words->empty())) m_pacing = Pacing::FlexFrames;
  if (m_pacing == Pacing::FlexFrames) {
    m_interval = options.frame_period;
  } else {
    m_interval = Duration(static_cast<Duration::rep>(std::llround(1e9 / options.packets_per_second)));
  }
  if (m_interval.count() <= 0) m_interval = Duration(1);
}

bool PacketFeed::Empty() const { return (!m_words || m_words->empty()) && !m_idle_status; }

bool PacketFeed::Next(std::vector<std::uint32_t>& words) {
  words.clear();
  if (!m_words || m_words->empty()) {
    if (!m_idle_status) return false;
    AnnounceIfCycleStarts(words);
    words.push_back(StatusPacketWord(m_idle_word, static_cast<std::uint8_t>(m_idle_frame)));
    NoteEnd(words.back());
    m_idle_frame = (m_idle_frame + 1) % 128;
    return true;
  }
  const auto& all = *m_words;
  if (m_next >= all.size()) {
    if (m_end == FeedEnd::Stop) return false;
    m_next = 0;
  }
  AnnounceIfCycleStarts(words);
  if (m_pacing == Pacing::PacketsPerSecond) {
    words.push_back(all[m_next++]);
    NoteEnd(words.back());
    return true;
  }
  while (m_next < all.size()) {
    std::uint32_t word = all[m_next++];
    words.push_back(word);
    if (IsEndOfFrame(word)) break;
  }
  NoteEnd(words.back());
  return true;
}

}  // namespace rxemu
