// The packet feed: packet words cut into the steps in which the receiver sends them.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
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
  std::optional<double> m_network_time_s;
  bool m_cycle_starts = true;  // the next step begins frame 0 of a cycle
  std::uint64_t m_cycles = 0;
  void AnnounceIfCycleStarts(std::vector<std::uint32_t>& words);
  void NoteEnd(std::uint32_t word);
};

// The date and time block information packets for a moment (seconds since
// 1970-01-01, a multiple of 7.5): function 1 with the year modulo 32 from
// 1994, the day and the month; function 2 with the hour, the minute and the
// seconds in steps of 7.5.
std::vector<std::uint32_t> NetworkTimePackets(double seconds_since_1970);
// "YYYY-MM-DDTHH:MM:SS" or with ".5": seconds since 1970-01-01; nothing for a
// bad text, a year before 1994 or seconds that are no multiple of 7.5.
std::optional<double> ParseNetworkTime(const std::string& text);

// True for a status packet (identifier 0x7F) with the end-of-frame bit.
bool IsEndOfFrame(std::uint32_t word);
// A status packet with the frame number marked valid.
std::uint32_t StatusPacketWord(std::uint16_t status, std::uint8_t frame);

}  // namespace rxemu
