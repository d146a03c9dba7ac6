// The one clock inside the layer: the calling thread's notion of now and deadlines.
#pragma once

#include <winplat/time.h>

#include <chrono>

namespace winplat {

// A point in time on the calling thread's clock, as time since that clock's
// start: virtual time for a member of a bubble, the steady (monotonic) clock
// for every other thread. Points of different threads' clocks do not mix.
using ClockPoint = std::chrono::nanoseconds;

// A deadline that never comes.
inline constexpr ClockPoint kNever = ClockPoint::max();

// Now, on the calling thread's clock.
ClockPoint ClockNow();

// The deadline `timeout_ms` from now on the calling thread's clock;
// INFINITE gives kNever. Saturates rather than overflowing.
ClockPoint DeadlineAfterMs(DWORD timeout_ms);
ClockPoint DeadlineAfter(std::chrono::nanoseconds delay);

// Milliseconds left until `deadline` (0 when it has passed, INFINITE for
// kNever), rounded up so that a wait of the result never ends early.
DWORD MsUntil(ClockPoint deadline);

// The 32-bit tick count at `point` on the calling thread's clock.
DWORD TickCountAt(ClockPoint point);

// Wall-clock time now (local or UTC) for the calling thread.
SYSTEMTIME LocalTimeNow();
SYSTEMTIME SystemTimeNow();

}  // namespace winplat
