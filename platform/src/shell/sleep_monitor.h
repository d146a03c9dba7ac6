// The system's suspend and resume notices (logind's PrepareForSleep) turned into power broadcasts.
#pragma once

#include <chrono>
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

// How long the monitor holds the sleep back for the windows: under logind's
// default InhibitDelayMaxSec of 5 s, and above the receiver link's release
// of its serial lines (up to about 2.1 s).
inline constexpr std::chrono::milliseconds kSuspendWaitLimit{4000};

// Posts PBT_APMSUSPEND as DeliverPrepareForSleep(Starting) does, then
// blocks until every window it reached has handled it, or `limit` passes;
// true when all had. Each posted message keeps a share of one hold, which
// DispatchMessageA of that message lets go after the window procedure has
// returned (one removed and never dispatched lets go at its thread's next
// removal); a message dropped with its window, or with a thread that ends,
// lets go then. The wait is the caller's alone: no window's
// thread blocks, and none that has ended is waited for.
bool DeliverSuspendAndWait(std::chrono::milliseconds limit);

// False only for a setting of "0" (the WINPLAT_SLEEP_MONITOR variable);
// unset or anything else leaves the monitor on.
bool SleepMonitorWanted(const char* setting);

// Starts the process's monitor thread unless it runs already or
// WINPLAT_SLEEP_MONITOR is "0". Returns at once: the thread opens the system
// bus itself (DBUS_SYSTEM_BUS_ADDRESS, else the standard socket). Without a
// bus it writes one line to standard error when WINPLAT_HOST_LOG is set and
// ends. The default host calls this when it is first made.
//
// While listening it holds a logind "delay" inhibitor lock for sleep, asked
// of the current owner of logind's name without waiting for the answer (and
// asked again of a new owner). On PrepareForSleep(true) it delivers the
// suspend as DeliverSuspendAndWait does, waiting at most `suspend_wait`,
// then closes the lock so the sleep goes on; on PrepareForSleep(false) it
// delivers the resume and takes a new lock. Without a lock (no logind, or a
// refusal, reported in one line when WINPLAT_HOST_LOG is set) the suspend is
// posted without a wait, as the lock is all the wait would be for.
void StartSleepMonitor(std::chrono::milliseconds suspend_wait = kSuspendWaitLimit);

// Stops the thread and waits for it; also run at process exit. Cuts a
// suspend wait short and closes any lock held. Any thread but the
// monitor's own. Safe when nothing runs.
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
