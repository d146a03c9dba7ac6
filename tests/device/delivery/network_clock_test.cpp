// NetworkClock: date and time words, the frame and cycle reckoning, jumps, and the words it ignores.
#include "delivery/network_clock.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <vector>

namespace recvdev {
namespace {

// Packet words written from the word layouts, independently of the clock.
std::uint32_t DateWord(unsigned year, unsigned month, unsigned day) {
  return (1u << 16) | (month << 10) | (day << 5) | ((year - 1994) % 32);
}
std::uint32_t TimeWord(unsigned hour, unsigned minute, unsigned second_steps) {
  return (2u << 16) | (second_steps << 11) | (minute << 5) | hour;
}
constexpr std::uint32_t kAddress = 0x01000005;
std::uint32_t FrameStart(unsigned frame) { return 0x7F800000u | (frame << 16) | 0x8010; }
std::uint32_t FrameEnd(unsigned frame) { return 0x7F800000u | (frame << 16) | 0x8014; }

NetworkDateTime T(unsigned y, unsigned mo, unsigned d, unsigned h, unsigned mi, unsigned s, unsigned ms = 0) {
  return NetworkDateTime{y, mo, d, h, mi, s, ms};
}

// Feeds words; returns the last update that was not None.
NetworkClock::Update Feed(NetworkClock& clock, const std::vector<std::uint32_t>& words) {
  NetworkClock::Update last;
  for (const std::uint32_t w : words) {
    const NetworkClock::Update u = clock.Take(w);
    if (u.change != NetworkClock::Change::None) last = u;
  }
  return last;
}

// Frame `frame` as the receiver delivers it: start, the block information words, an address, the end.
std::vector<std::uint32_t> Frame(unsigned frame, std::vector<std::uint32_t> block_info = {}) {
  std::vector<std::uint32_t> words{FrameStart(frame)};
  words.insert(words.end(), block_info.begin(), block_info.end());
  words.push_back(kAddress);
  words.push_back(FrameEnd(frame));
  return words;
}

TEST(NetworkClock, DateAndTimeNameFrameZeroOfTheCycle) {
  struct Case {
    const char* what;
    unsigned frame;  // the frame the words come in and the clock is read in
    NetworkDateTime want;
  };
  const Case cases[] = {
      {"frame 0", 0, T(2027, 1, 1, 12, 0, 0)},
      {"frame 1", 1, T(2027, 1, 1, 12, 0, 1, 875)},
      {"frame 5", 5, T(2027, 1, 1, 12, 0, 9, 375)},
      {"frame 127", 127, T(2027, 1, 1, 12, 3, 58, 125)},
  };
  for (const Case& c : cases) {
    NetworkClock clock(2027);
    std::vector<std::uint32_t> words{FrameStart(c.frame), DateWord(2027, 1, 1), TimeWord(12, 0, 0)};
    EXPECT_EQ(clock.Now(), std::nullopt) << c.what;
    const NetworkClock::Update u = Feed(clock, words);
    EXPECT_EQ(u.change, NetworkClock::Change::None) << c.what << ": known only after the run of words";
    const NetworkClock::Update known = clock.Take(kAddress);
    EXPECT_EQ(known.change, NetworkClock::Change::Known) << c.what;
    EXPECT_EQ(known.now, c.want) << c.what;
    EXPECT_EQ(clock.Now(), c.want) << c.what;
  }
}

TEST(NetworkClock, FramesAndCyclesAdvanceTheTime) {
  NetworkClock clock(2027);
  Feed(clock, Frame(0, {DateWord(2027, 1, 1), TimeWord(23, 58, 4)}));  // 23:58:30
  // After frame 0's end, the next packet is in frame 1.
  clock.Take(kAddress);
  EXPECT_EQ(clock.Now(), T(2027, 1, 1, 23, 58, 31, 875));
  // Frames without their own start packets count on from the end packets.
  for (unsigned f = 1; f < 128; ++f) Feed(clock, {kAddress, FrameEnd(f)});
  clock.Take(kAddress);
  // Frame 0 of the next cycle: 240 s later, past midnight.
  EXPECT_EQ(clock.Now(), T(2027, 1, 2, 0, 2, 30));
  // A frame number below the current one is in the next cycle too.
  Feed(clock, Frame(64));
  Feed(clock, Frame(10));
  EXPECT_EQ(clock.Now(), T(2027, 1, 2, 0, 6, 30 + 18, 750));
}

TEST(NetworkClock, AnnouncementsThatAgreeChangeNothingAndOthersJump) {
  struct Case {
    const char* what;
    std::vector<std::uint32_t> second_cycle_words;  // in frame 0 of the next cycle
    NetworkClock::Change want;
    NetworkDateTime now;
  };
  const Case cases[] = {
      {"date and time as reckoned, across midnight", {DateWord(2027, 1, 2), TimeWord(0, 2, 4)},
       NetworkClock::Change::None, T(2027, 1, 2, 0, 2, 30)},
      {"time alone across midnight takes the next date", {TimeWord(0, 2, 4)}, NetworkClock::Change::None,
       T(2027, 1, 2, 0, 2, 30)},
      {"one step of seconds off is no jump", {TimeWord(0, 2, 3)}, NetworkClock::Change::None,
       T(2027, 1, 2, 0, 2, 22, 500)},
      {"two steps off is a jump", {TimeWord(0, 2, 2)}, NetworkClock::Change::Jumped, T(2027, 1, 2, 0, 2, 15)},
      {"an hour back", {DateWord(2027, 1, 1), TimeWord(23, 2, 4)}, NetworkClock::Change::Jumped,
       T(2027, 1, 1, 23, 2, 30)},
      {"a date alone keeps the time of day", {DateWord(2027, 3, 1)}, NetworkClock::Change::Jumped,
       T(2027, 3, 1, 0, 2, 30)},
  };
  for (const Case& c : cases) {
    NetworkClock clock(2027);
    Feed(clock, Frame(0, {DateWord(2027, 1, 1), TimeWord(23, 58, 4)}));
    for (unsigned f = 1; f < 128; ++f) Feed(clock, {kAddress, FrameEnd(f)});
    const NetworkClock::Update u = Feed(clock, Frame(0, c.second_cycle_words));
    EXPECT_EQ(u.change, c.want) << c.what;
    if (c.want == NetworkClock::Change::Jumped) {
      EXPECT_EQ(u.before, T(2027, 1, 2, 0, 2, 30)) << c.what;
      EXPECT_EQ(u.now, c.now) << c.what;
    }
    // Read in frame 0, before its end.
    NetworkClock again(2027);
    Feed(again, Frame(0, {DateWord(2027, 1, 1), TimeWord(23, 58, 4)}));
    for (unsigned f = 1; f < 128; ++f) Feed(again, {kAddress, FrameEnd(f)});
    std::vector<std::uint32_t> words = Frame(0, c.second_cycle_words);
    words.pop_back();
    Feed(again, words);
    EXPECT_EQ(again.Now(), c.now) << c.what;
  }
}

TEST(NetworkClock, IgnoresDamagedAndImpossibleWords) {
  struct Case {
    const char* what;
    std::vector<std::uint32_t> words;
  };
  const Case cases[] = {
      {"none", {}},
      {"error flag on both", {DateWord(2027, 1, 1) | (1u << 23), TimeWord(12, 0, 0) | (1u << 23)}},
      {"month 13", {DateWord(2027, 13, 1), TimeWord(12, 0, 0)}},
      {"month 0", {DateWord(2027, 0, 1), TimeWord(12, 0, 0)}},
      {"30 February", {DateWord(2027, 2, 30), TimeWord(12, 0, 0)}},
      {"day 0", {DateWord(2027, 1, 0), TimeWord(12, 0, 0)}},
      {"hour 24", {DateWord(2027, 1, 1), TimeWord(24, 0, 0)}},
      {"minute 60", {DateWord(2027, 1, 1), TimeWord(12, 60, 0)}},
      {"other functions", {0x00000123, 0x00050123, 0x00070123}},
      {"a date alone", {DateWord(2027, 1, 1)}},
      {"a time alone", {TimeWord(12, 0, 0)}},
  };
  for (const Case& c : cases) {
    NetworkClock clock(2027);
    EXPECT_EQ(Feed(clock, Frame(0, c.words)).change, NetworkClock::Change::None) << c.what;
    EXPECT_EQ(clock.Now(), std::nullopt) << c.what;
  }
  // A date and a time from different frames make a time together.
  NetworkClock clock(2027);
  Feed(clock, Frame(0, {TimeWord(12, 0, 0)}));
  EXPECT_EQ(Feed(clock, Frame(1, {DateWord(2027, 1, 1)})).change, NetworkClock::Change::Known);
  EXPECT_EQ(clock.Now(), T(2027, 1, 1, 12, 0, 1, 875));  // read in frame 1
}

TEST(NetworkClock, YearFieldIsResolvedNearTheReferenceYear) {
  struct Case {
    unsigned field;  // 0 to 31
    unsigned reference;
    unsigned want;
  };
  const Case cases[] = {
      {1, 2027, 2027}, {0, 2027, 2026}, {31, 2027, 2025}, {12, 2027, 2038}, {13, 2027, 2039},
      {1, 2000, 1995}, {0, 2010, 1994}, {30, 2060, 2056},
  };
  for (const Case& c : cases) {
    NetworkClock clock(c.reference);
    Feed(clock, Frame(0, {(1u << 16) | (1u << 10) | (1u << 5) | c.field, TimeWord(0, 0, 0)}));
    ASSERT_TRUE(clock.Now()) << c.field << " " << c.reference;
    EXPECT_EQ(clock.Now()->year, c.want) << c.field << " " << c.reference;
  }
}

TEST(NetworkClock, CivilDatesRoundTrip) {
  const NetworkDateTime dates[] = {T(1970, 1, 1, 0, 0, 0), T(2000, 2, 29, 23, 59, 59, 999), T(2027, 12, 31, 12, 0, 0),
                                   T(1969, 12, 31, 1, 2, 3), T(2100, 3, 1, 0, 0, 0)};
  for (const NetworkDateTime& d : dates) {
    const std::int64_t ms = DaysFromCivil(d.year, d.month, d.day) * 86400000 +
                            ((d.hour * 60 + d.minute) * 60 + d.second) * 1000 + d.millisecond;
    EXPECT_EQ(DateTimeFromMs(ms), d) << d.year << "-" << d.month << "-" << d.day;
  }
  EXPECT_EQ(DaysFromCivil(1970, 1, 1), 0);
  EXPECT_EQ(DaysFromCivil(2000, 3, 1) - DaysFromCivil(2000, 2, 28), 2);
  EXPECT_EQ(DaysFromCivil(2100, 3, 1) - DaysFromCivil(2100, 2, 28), 1);
}

}  // namespace
}  // namespace recvdev
