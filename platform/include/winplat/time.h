// Tick count, sleeping and the date and time, all read from the one clock.
#pragma once

#include <winplat/types.h>

// Everything declared from here on is exported from libwinplat.so (the rest is hidden).
#pragma GCC visibility push(default)

extern "C" {

struct SYSTEMTIME {
  WORD wYear;
  WORD wMonth;  // 1 = January
  WORD wDayOfWeek;  // 0 = Sunday
  WORD wDay;
  WORD wHour;
  WORD wMinute;
  WORD wSecond;
  WORD wMilliseconds;
};
using LPSYSTEMTIME = SYSTEMTIME*;

// Milliseconds since an arbitrary start, in 32 bits: it wraps after 49.7
// days, so callers compare tick counts by unsigned difference. Inside a
// virtual-clock bubble it counts virtual time from the bubble's start tick.
DWORD GetTickCount();

// Blocks the calling thread for at least `milliseconds` on its clock.
// Sleep(0) gives up the processor and returns. Sleep(INFINITE) never
// returns by itself. A sleeping thread can be ended by TerminateThread.
void Sleep(DWORD milliseconds);

// Current local time and UTC time. In a bubble both follow the bubble's
// virtual wall clock, which runs with virtual time from a start the test
// sets, so that stamps made there are deterministic.
void GetLocalTime(LPSYSTEMTIME time);
void GetSystemTime(LPSYSTEMTIME time);

}  // extern "C"

#pragma GCC visibility pop
