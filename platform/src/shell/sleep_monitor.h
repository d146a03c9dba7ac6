// The system's suspend and resume notices (logind's PrepareForSleep) turned into power broadcasts.
#pragma once

#include <cstddef>

namespace winplat {

// What the process's sleep monitor is doing, or how it ended.
enum class SleepMonitorState {
  NotStarted,  // never started
  Disabled,    // WINPLAT_SLEEP_MONITOR=0
  Connecting,  // its thread is opening the system bus
  Listening,   // waiting for PrepareForSleep
  NoBus,       // no system bus, or the subscription was refused; nothing more happens
  Ended,       // the bus went away or the monitor was stopped
};

enum class SleepPhase { Starting, Ended };

// The seam between the bus and the windows: what PrepareForSleep(true)
// (Starting) and PrepareForSleep(false) (Ended) deliver. Starting posts
// WM_POWERBROADCAST PBT_APMSUSPEND to every top-level window; no query goes
// first, since the system has already decided and a refusal could not be
// honoured. Ended posts PBT_APMRESUMEAUTOMATIC, then PBT_APMRESUMESUSPEND,
// the event the receiver link resumes on. Any thread; posts only, never
// blocks on a window. Returns the number of posts that reached a window.
std::size_t DeliverPrepareForSleep(SleepPhase phase);

// False only for a setting of "0" (the WINPLAT_SLEEP_MONITOR variable);
// unset or anything else leaves the monitor on.
bool SleepMonitorWanted(const char* setting);

// Starts the process's monitor thread unless it runs already or
// WINPLAT_SLEEP_MONITOR is "0". Returns at once: the thread opens the system
// bus itself (DBUS_SYSTEM_BUS_ADDRESS, else the standard socket). Without a
// bus it writes one line to standard error when WINPLAT_HOST_LOG is set and
// ends. The default host calls this when it is first made.
void StartSleepMonitor();

// Stops the thread and waits for it; also run at process exit. Any thread
// but the monitor's own. Safe when nothing runs.
void StopSleepMonitor();

SleepMonitorState GetSleepMonitorState();

// Blocks, without a time limit, until the monitor is no longer Connecting,
// and returns its state then (Listening, or how it ended). Returns at once
// when it was never started. Any thread but the monitor's own.
SleepMonitorState WaitForSleepMonitor();

// Blocks, without a time limit, until the monitor has ended (by itself, or
// stopped from another thread) and returns how: NoBus or Ended. Returns at
// once when none runs (NotStarted, Disabled, or one that ended already).
// Its thread may still be writing its log line then: StopSleepMonitor joins
// it. Any thread but the monitor's own.
SleepMonitorState WaitForSleepMonitorToEnd();

}  // namespace winplat
