// The packet feed's network time: date and time packets before each cycle's first packet, and the option's text.
#include <gtest/gtest.h>

#include "packet_feed.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace {

// 2027-01-01T23:58:30 (a multiple of 7.5 s) in seconds since 1970.
constexpr double kStart = 1798847910.0;

struct Fields {
  unsigned year_field, month, day, hour, minute, steps;
  friend bool operator==(const Fields&, const Fields&) = default;
};
// Read back from the block information layouts.
Fields Decode(std::uint32_t date, std::uint32_t time) {
  EXPECT_EQ(date >> 16, 1u);
  EXPECT_EQ(time >> 16, 2u);
  return {date & 31, (date >> 10) & 15, (date >> 5) & 31, time & 31, (time >> 5) & 63, (time >> 11) & 7};
}

std::uint32_t EndOfFrame(unsigned frame) { return 0x7F800000u | (frame << 16) | 0x8014; }

TEST(PacketFeed, NetworkTimeComesBeforeEachCycle) {
  struct Case {
    const char* what;
    bool idle;  // idle status frames, or a feed of frames
  };
  for (const Case& c : {Case{"idle frames", true}, Case{"a feed of frames", false}}) {
    rxemu::ReceiverOptions options;
    options.network_time_s = kStart;
    std::vector<std::uint32_t> frames;
    for (unsigned i = 0; i < 300; ++i) {
      frames.push_back(0x01000005);  // an address
      frames.push_back(EndOfFrame(i % 128));
    }
    if (c.idle) {
      options.idle_status = true;
    } else {
      options.feed = std::make_shared<const std::vector<std::uint32_t>>(frames);
    }
    rxemu::PacketFeed feed(options);
    std::vector<std::uint32_t> words;
    std::vector<Fields> announced;
    std::vector<unsigned> at_step;
    for (unsigned step = 0; step < 300 && feed.Next(words); ++step) {
      if (!words.empty() && (words[0] >> 24) == 0) {
        ASSERT_GE(words.size(), 3u) << c.what;
        announced.push_back(Decode(words[0], words[1]));
        at_step.push_back(step);
      }
    }
    EXPECT_EQ(at_step, (std::vector<unsigned>{0, 128, 256})) << c.what;
    // 2027 is 1994 + 33: field 1. Each cycle 240 s on, across midnight.
    const std::vector<Fields> want = {{1, 1, 1, 23, 58, 4}, {1, 1, 2, 0, 2, 4}, {1, 1, 2, 0, 6, 4}};
    EXPECT_EQ(announced, want) << c.what;
  }
  // Without the option, no block information packets.
  rxemu::ReceiverOptions plain;
  plain.idle_status = true;
  rxemu::PacketFeed feed(plain);
  std::vector<std::uint32_t> words;
  for (int step = 0; step < 130 && feed.Next(words); ++step) {
    for (const std::uint32_t w : words) EXPECT_NE(w >> 24, 0u) << step;
  }
}

TEST(PacketFeed, NetworkTimeText) {
  struct Case {
    const char* text;
    std::optional<double> want;
  };
  const Case cases[] = {
      {"2027-01-01T23:58:30", kStart},
      {"2027-01-01T23:58:37.5", kStart + 7.5},
      {"1994-01-01T00:00:00", 757382400.0},
      {"2027-01-01T23:58:31", std::nullopt},
      {"2027-01-01T23:58:30.5", std::nullopt},
      {"1993-12-31T23:59:52.5", std::nullopt},
      {"2027-13-01T00:00:00", std::nullopt},
      {"2027-01-01 00:00:00", std::nullopt},
      {"2027-01-01T00:00", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(rxemu::ParseNetworkTime(c.text), c.want) << c.text;
}

}  // namespace
