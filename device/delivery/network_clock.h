// NetworkClock: the paging network's date and time, kept from the block information words of the packet stream.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace recvdev {

// The network's local date and time (it sends no zone).
struct NetworkDateTime {
  unsigned year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0, millisecond = 0;
  friend bool operator==(const NetworkDateTime&, const NetworkDateTime&) = default;
};

// Reads every packet word before the stack does (the stack keeps the block
// information values but gives them to no one). Block information function 1
// carries the date (bits 0-4 year modulo 32 from 1994, 5-9 day, 10-13 month),
// function 2 the time (bits 0-4 hour, 5-10 minute, 11-13 seconds in steps of
// 7.5 s). Both name the start of frame 0 of the current cycle, so the time of
// frame F is that plus F x 1.875 s, and each new cycle (the frame number
// wrapping) adds 240 s. A run of block information packets is taken as one
// announcement when the next other packet comes, so a date and a time sent
// together never show half-changed. A time without a date takes the date that
// puts it nearest the clock's own reckoning (midnight passes without a date
// word). Words with the error flag and values out of range are ignored.
// Pure logic; one thread.
class NetworkClock {
 public:
  enum class Change { None, Known, Jumped };
  struct Update {
    Change change = Change::None;
    NetworkDateTime before;  // Jumped: the reckoned time the announcement replaced
    NetworkDateTime now;     // Known, Jumped: the time of the current frame
  };
  // An announcement further than this from the clock's reckoning is a jump
  // (one step of the seconds field is 7.5 s).
  static constexpr std::int64_t kJumpToleranceMs = 7500;

  // `reference_year`: the two-digit-like year field repeats every 32 years;
  // the year chosen is the one within 16 years of this.
  explicit NetworkClock(unsigned reference_year);

  // One packet word (identifier in bits 24-31), before the stack takes it.
  Update Take(std::uint32_t word);
  // The time of the frame of the last packet (after an end of frame, the
  // frame that ended), once a date and a time have been heard.
  std::optional<NetworkDateTime> Now() const;

 private:
  Update Commit();
  void AdvanceCycle() { *m_cycle_start_ms += kCycleMs; }
  static constexpr std::int64_t kFrameMs = 1875;
  static constexpr std::int64_t kCycleMs = 128 * kFrameMs;

  unsigned m_reference_year;
  unsigned m_frame = 0;
  bool m_frame_ends = false;  // the last packet ended the frame: the next one starts the following
  bool m_announcing = false;  // block information packets since the last other packet
  std::optional<std::int64_t> m_date_days;      // days since 1970-01-01 of the latest date word
  std::optional<std::int64_t> m_time_of_day_ms;  // of the latest time word, this run
  bool m_date_this_run = false;
  bool m_time_this_run = false;
  std::optional<std::int64_t> m_cycle_start_ms;  // network time of frame 0 of this cycle (ms since 1970)
};

// "2027-01-01 12:00:07.500", as the log and the status page show it.
std::string NetworkTimeText(const NetworkDateTime& time);

// Days since 1970-01-01 of a date (proleptic Gregorian), and back.
std::int64_t DaysFromCivil(unsigned year, unsigned month, unsigned day);
NetworkDateTime DateTimeFromMs(std::int64_t ms);

}  // namespace recvdev
