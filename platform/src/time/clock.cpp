// The one clock: now, deadlines, the tick count and the wall clock, real or virtual per thread.
#include "time/clock.h"
#include "sync/thread_record.h"
#include "sync/waitable.h"
#include "time/bubble.h"

#include <winplat/sync.h>
#include <winplat/time.h>

#include <ctime>
#include <thread>

namespace winplat {

namespace {

using std::chrono::duration_cast;
using std::chrono::milliseconds;
using std::chrono::nanoseconds;

// Answers every time question from the calling thread's record: a thread in a bubble reads the
// bubble's virtual time, any other thread the steady clock. Deadlines and tick counts build on
// that reading through ClockNow, so they must be used on the same clock they came from. Wall time
// takes a separate path, either the system clock or the bubble's configured start plus its elapsed
// time. Sleep turns its time-out into a deadline and waits on no objects.
ClockPoint SteadyNow() { return duration_cast<ClockPoint>(std::chrono::steady_clock::now().time_since_epoch()); }

// Milliseconds since 1970 for a SYSTEMTIME read as UTC. Fields out of range
// are the caller's to avoid; the day is clamped only by the calendar's arithmetic.
std::int64_t UnixMsFromSystemTime(const SYSTEMTIME& t) {
  using namespace std::chrono;
  // A day past the month's end rolls over, so 31 April becomes 1 May. wDayOfWeek is not read.
  const sys_days date = year{t.wYear} / month{t.wMonth} / std::chrono::day{t.wDay};
  const auto ms = duration_cast<milliseconds>(date.time_since_epoch()) + hours{t.wHour} + minutes{t.wMinute} +
                  seconds{t.wSecond} + milliseconds{t.wMilliseconds};
  return ms.count();
}

SYSTEMTIME SystemTimeFromUnixMs(std::int64_t unix_ms) {
  using namespace std::chrono;
  const sys_time<milliseconds> point{milliseconds{unix_ms}};
  // Flooring, unlike truncation, keeps in_day non-negative before 1970: -1 ms gives 31 December
  // 1969, 23:59:59.999.
  const sys_days day = floor<days>(point);
  const year_month_day ymd{day};
  const weekday wd{day};
  const milliseconds in_day = point - day;
  SYSTEMTIME t{};
  t.wYear = static_cast<WORD>(static_cast<int>(ymd.year()));
  t.wMonth = static_cast<WORD>(static_cast<unsigned>(ymd.month()));
  t.wDay = static_cast<WORD>(static_cast<unsigned>(ymd.day()));
  t.wDayOfWeek = static_cast<WORD>(wd.c_encoding());
  // For example, 3,725,004 ms into the day splits into 1 h, 2 min, 5 s and 4 ms.
  t.wHour = static_cast<WORD>(in_day.count() / 3'600'000);
  t.wMinute = static_cast<WORD>(in_day.count() / 60'000 % 60);
  t.wSecond = static_cast<WORD>(in_day.count() / 1000 % 60);
  t.wMilliseconds = static_cast<WORD>(in_day.count() % 1000);
  return t;
}

SYSTEMTIME RealWallTime(bool local) {
  const auto now = std::chrono::system_clock::now();
  // Seconds and milliseconds both come from this one reading, so they cannot disagree across a
  // second boundary.
  const std::int64_t unix_ms = duration_cast<milliseconds>(now.time_since_epoch()).count();
  std::time_t seconds = static_cast<std::time_t>(unix_ms / 1000);
  std::tm parts{};
  if (local) {
    localtime_r(&seconds, &parts);
  } else {
    gmtime_r(&seconds, &parts);
  }
  SYSTEMTIME t{};
  t.wYear = static_cast<WORD>(parts.tm_year + 1900);
  t.wMonth = static_cast<WORD>(parts.tm_mon + 1);
  t.wDayOfWeek = static_cast<WORD>(parts.tm_wday);
  t.wDay = static_cast<WORD>(parts.tm_mday);
  t.wHour = static_cast<WORD>(parts.tm_hour);
  t.wMinute = static_cast<WORD>(parts.tm_min);
  t.wSecond = static_cast<WORD>(parts.tm_sec);
  t.wMilliseconds = static_cast<WORD>(unix_ms % 1000);
  return t;
}

SYSTEMTIME WallTime(bool local) {
  const ThreadRecord& self = CurrentThreadRecord();
  if (!self.bubble) return RealWallTime(local);
  // In a bubble `local` has no effect: local and UTC calls both give wall_start plus elapsed time.
  // A start of 23:59:59.500 with 700 ms elapsed gives 00:00:00.200 on the next day.
  const auto elapsed = duration_cast<milliseconds>(self.bubble->Now()).count();
  return SystemTimeFromUnixMs(UnixMsFromSystemTime(self.bubble->Options().wall_start) + elapsed);
}

}  // namespace

ClockPoint ClockNow() {
  const ThreadRecord& self = CurrentThreadRecord();
  if (self.bubble) return self.bubble->Now();
  return SteadyNow();
}

ClockPoint DeadlineAfter(std::chrono::nanoseconds delay) {
  if (delay == kNever) return kNever;
  const ClockPoint now = ClockNow();
  if (delay.count() < 0) return now;
  // Compares by subtraction because now + delay could overflow before it was tested. Negative
  // delays have already become a deadline of now.
  if (delay > kNever - now) return kNever;
  return now + delay;
}

ClockPoint DeadlineAfterMs(DWORD timeout_ms) {
  if (timeout_ms == INFINITE) return kNever;
  return DeadlineAfter(milliseconds(timeout_ms));
}

DWORD MsUntil(ClockPoint deadline) {
  if (deadline == kNever) return INFINITE;
  const ClockPoint now = ClockNow();
  if (deadline <= now) return 0;
  // 1.2 ms left gives 2.
  const auto ms = std::chrono::ceil<milliseconds>(deadline - now).count();
  // INFINITE is reserved for "never".
  return ms >= static_cast<std::int64_t>(INFINITE) ? INFINITE - 1 : static_cast<DWORD>(ms);
}

DWORD TickCountAt(ClockPoint point) {
  const auto ms = static_cast<std::uint64_t>(duration_cast<milliseconds>(point).count());
  const ThreadRecord& self = CurrentThreadRecord();
  // A bubble can start its count near the wrap: tick_start 0xFFFFFF00 plus 512 ms gives 256.
  const std::uint64_t start = self.bubble ? self.bubble->Options().tick_start : 0;
  return static_cast<DWORD>(start + ms);  // wraps, as the original's does
}

SYSTEMTIME LocalTimeNow() { return WallTime(true); }
SYSTEMTIME SystemTimeNow() { return WallTime(false); }

}  // namespace winplat

using namespace winplat;

extern "C" {

DWORD GetTickCount() { return TickCountAt(ClockNow()); }

void Sleep(DWORD milliseconds) {
  // A zero sleep skips the wait, so it never counts as blocked and cannot move virtual time. The
  // wait would otherwise notice a termination, hence the explicit check.
  if (milliseconds == 0) {
    CheckTermination();
    std::this_thread::yield();
    return;
  }
  // INFINITE becomes kNever, so such a sleep has no deadline for a bubble to jump to.
  WaitForWaitables({}, WaitMode::Any, DeadlineAfterMs(milliseconds));
}

void GetLocalTime(LPSYSTEMTIME time) {
  if (time != nullptr) *time = LocalTimeNow();
}

void GetSystemTime(LPSYSTEMTIME time) {
  if (time != nullptr) *time = SystemTimeNow();
}

}  // extern "C"
