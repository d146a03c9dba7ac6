// RepeatDetector: the window, what makes a page the same, a window that moves with each sighting, and its memory bound.
#include <repeat_detector.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

tagWIRELESS_MESSINFO To(DWORD primary, DWORD secondary = 0) {
  return tagWIRELESS_MESSINFO{28, 0, 2, primary, secondary, 0, 0};
}

TEST(RepeatDetector, SameTextToTheSameSourceWithinTheWindow) {
  struct Step {
    DWORD at_ms;
    DWORD primary, secondary;
    const char* text;
    bool repeat;
  };
  // A window of 60 s.
  const Step steps[] = {
      {1000, 10, 0, "HELLO", false},
      {2000, 10, 0, "HELLO", true},     // sent again
      {2000, 10, 0, "HELLO!", false},   // other text
      {3000, 11, 0, "HELLO", false},    // other primary
      {3000, 10, 1, "HELLO", false},    // other secondary
      {62000, 10, 0, "HELLO", true},    // 60 s after the last sighting: still inside
      {122001, 10, 0, "HELLO", false},  // 60.001 s after: new again
      {150000, 11, 0, "HELLO", false},  // its last sighting went out of the window
  };
  msgrecord::RepeatDetector detector(60000);
  for (const Step& s : steps) {
    EXPECT_EQ(detector.Check(To(s.primary, s.secondary), s.text, s.at_ms), s.repeat)
        << s.at_ms << " " << s.primary << "/" << s.secondary << " " << s.text;
  }
}

TEST(RepeatDetector, TickCountWrapIsNoGap) {
  msgrecord::RepeatDetector detector(60000);
  EXPECT_FALSE(detector.Check(To(1), "X", 0xFFFFF000u));
  EXPECT_TRUE(detector.Check(To(1), "X", 0x00001000u));  // 8 s later, across the wrap
}

TEST(RepeatDetector, ZeroWindowMarksNothing) {
  msgrecord::RepeatDetector detector(0);
  EXPECT_FALSE(detector.Check(To(1), "X", 5));
  EXPECT_FALSE(detector.Check(To(1), "X", 5));
}

TEST(RepeatDetector, MemoryIsBounded) {
  msgrecord::RepeatDetector detector(60000, 8);
  for (DWORD i = 0; i < 100; ++i) {
    EXPECT_FALSE(detector.Check(To(i), "PAGE", 1000 + i));
    EXPECT_LE(detector.Remembered(), 8u);
  }
  // The newest are still known, the oldest forgotten.
  EXPECT_TRUE(detector.Check(To(99), "PAGE", 2000));
  EXPECT_FALSE(detector.Check(To(0), "PAGE", 2000));
  // Old sightings leave with the window, not only at the bound.
  msgrecord::RepeatDetector windowed(1000, 100);
  for (DWORD i = 0; i < 50; ++i) windowed.Check(To(i), "PAGE", i);
  windowed.Check(To(500), "PAGE", 10000);
  EXPECT_EQ(windowed.Remembered(), 1u);
}

}  // namespace
