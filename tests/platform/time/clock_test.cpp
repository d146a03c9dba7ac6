// The real clock: tick count, wall time and deadline arithmetic outside any bubble.
#include "time/clock.h"

#include <winplat/base.h>
#include <winplat/sync.h>
#include <winplat/time.h>

#include <gtest/gtest.h>

#include <time.h>

#include <chrono>
#include <cstdint>

namespace {

// Compares the layer's clock functions with the system's own clocks, read directly. A tick count
// or wall time is taken between two system readings, so the checks allow for the time the calls
// take. Null records must leave the last error alone. The last test turns time-outs into deadlines
// and back, where INFINITE and kNever stand for each other.
std::uint64_t MonotonicMs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<std::uint64_t>(ts.tv_sec) * 1000 + static_cast<std::uint64_t>(ts.tv_nsec) / 1000000;
}

TEST(RealClock, TickCountIsTheMonotonicClockInMilliseconds) {
  // Cut to 32 bits like the tick count, which wraps after about 49.7 days.
  const auto before = static_cast<DWORD>(MonotonicMs());
  const DWORD tick = GetTickCount();
  const auto after = static_cast<DWORD>(MonotonicMs());
  // Unsigned differences survive a wrap: 0xFFFFFFFE, 1 and 2 give 3 <= 4. A tick earlier than
  // `before` would turn into a huge number and fail.
  EXPECT_LE(tick - before, after - before);
}

bool SameMinute(const SYSTEMTIME& t, const std::tm& parts) {
  return t.wYear == parts.tm_year + 1900 && t.wMonth == parts.tm_mon + 1 && t.wDay == parts.tm_mday &&
         t.wDayOfWeek == parts.tm_wday && t.wHour == parts.tm_hour && t.wMinute == parts.tm_min;
}

TEST(RealClock, WallTimeMatchesTheSystemsLocalAndUtcTime) {
  for (bool local : {true, false}) {
    SCOPED_TRACE(local ? "local" : "utc");
    std::time_t before_s = std::time(nullptr);
    SYSTEMTIME t{};
    if (local) {
      GetLocalTime(&t);
    } else {
      GetSystemTime(&t);
    }
    std::time_t after_s = std::time(nullptr);
    std::tm before{}, after{};
    if (local) {
      localtime_r(&before_s, &before);
      localtime_r(&after_s, &after);
    } else {
      gmtime_r(&before_s, &before);
      gmtime_r(&after_s, &after);
    }
    // The minute may turn between the readings, so a match with either one will do.
    EXPECT_TRUE(SameMinute(t, before) || SameMinute(t, after));
    EXPECT_LT(t.wMilliseconds, 1000);
  }
}

// A null record is no error: nothing is written, the thread's last error
// stays as it was, and the next call with a record fills it.
TEST(RealClock, NullRecordsAreIgnored) {
  SetLastError(1234);
  GetLocalTime(nullptr);
  GetSystemTime(nullptr);
  EXPECT_EQ(GetLastError(), 1234u);
  for (void (*get)(LPSYSTEMTIME) : {&GetLocalTime, &GetSystemTime}) {
    SYSTEMTIME t{};
    get(&t);
    EXPECT_GE(t.wYear, 2020);
    EXPECT_GE(t.wMonth, 1);
    EXPECT_LE(t.wMonth, 12);
  }
}

TEST(ClockArithmetic, DeadlinesSaturateAndRoundUp) {
  using namespace std::chrono;
  EXPECT_EQ(winplat::DeadlineAfterMs(INFINITE), winplat::kNever);
  EXPECT_EQ(winplat::MsUntil(winplat::kNever), INFINITE);
  // Added to the current time, this span would overflow; it must saturate instead.
  EXPECT_EQ(winplat::DeadlineAfter(nanoseconds::max()), winplat::kNever);
  EXPECT_EQ(winplat::MsUntil(winplat::ClockNow() - seconds(1)), 0u);
  // A time-out just under INFINITE stays finite.
  const winplat::ClockPoint far = winplat::DeadlineAfterMs(INFINITE - 1);
  EXPECT_NE(far, winplat::kNever);
  EXPECT_LT(winplat::MsUntil(far), INFINITE);
}

}  // namespace
