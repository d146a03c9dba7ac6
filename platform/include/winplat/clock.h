// The virtual clock: a test's bubble of threads whose time moves only when all of them wait.
#pragma once

#include <winplat/time.h>
#include <winplat/types.h>

#include <chrono>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>

// Everything declared from here on is exported from libwinplat.so (the rest is hidden).
#pragma GCC visibility push(default)

namespace winplat {

namespace detail {
class Bubble;
}

enum class AutoAdvance {
  // When every thread of the bubble waits, time jumps to the earliest
  // deadline among them.
  On,
  // Time moves only by VirtualClock::Advance, from a thread outside the
  // bubble as a rule; members that all wait are then not a deadlock, since
  // the stepping thread may still free them.
  Off,
};

struct VirtualClockOptions {
  // GetTickCount at the bubble's start (set near 0xFFFFFFFF to test wraps).
  DWORD tick_start = 0;
  // Wall clock at the bubble's start. GetLocalTime reads it as local time
  // and GetSystemTime as UTC: the bubble has no time zone.
  SYSTEMTIME wall_start = {2000, 1, 6, 1, 0, 0, 0, 0};
  AutoAdvance auto_advance = AutoAdvance::On;
};

// Thrown by VirtualClock::Run when every thread of the bubble waits with no
// deadline (so nothing could ever wake them) or when the bubble ends with
// threads that never end. The message names how many threads were stuck.
class BubbleDeadlock : public std::runtime_error {
 public:
  explicit BubbleDeadlock(const std::string& what) : std::runtime_error(what) {}
};

// A bubble of threads on virtual time.
//
// Run puts the calling thread in the bubble; every thread it creates with
// CreateThread (and theirs, transitively) belongs to it too. Every wait of
// the layer made by a member (events, thread ends, message queues, Sleep,
// timers, serial waits) registers the member as blocked with its deadline.
// When all members are blocked, virtual time jumps to the earliest deadline
// and wakes the members due: a 90-second watchdog runs in microseconds, and
// the outcome does not depend on the machine's speed. A member blocked
// outside the layer (a raw system call, a std::mutex held by another) counts
// as running, so time waits for it. A member waiting for something that
// only a thread outside the bubble will do counts as blocked: time may jump
// past it, and if no member has a deadline that is reported as a deadlock.
// Keep a test's helper threads inside the bubble (start them with
// CreateThread from a member).
//
// Threads outside any bubble run on the real monotonic clock.
class VirtualClock {
 public:
  VirtualClock();
  explicit VirtualClock(const VirtualClockOptions& options);
  ~VirtualClock();
  VirtualClock(const VirtualClock&) = delete;
  VirtualClock& operator=(const VirtualClock&) = delete;

  // Runs `body` on the calling thread inside the bubble and returns once it
  // has returned and every other member has ended. An exception from `body`
  // is rethrown after the other members end. If the members deadlock, all
  // of them are ended as by TerminateThread (exit code kDeadlockExitCode)
  // and Run throws BubbleDeadlock. One Run at a time per clock; the calling
  // thread must not already be in a bubble (std::logic_error otherwise).
  void Run(const std::function<void()>& body);

  // Moves virtual time forward by `delta` at once and wakes every member
  // whose deadline has come; a member with several deadlines inside the
  // step sees one wake-up at the new time. Any thread may call it.
  void Advance(std::chrono::nanoseconds delta);
  void AdvanceMs(DWORD milliseconds) { Advance(std::chrono::milliseconds(milliseconds)); }

  // For a thread outside the bubble stepping time by hand: blocks until a
  // Run is active and every member is blocked in the layer, or the Run has
  // ended, so that the next Advance finds the bubble at rest.
  void WaitUntilIdle() const;

  // Virtual time since the bubble's start.
  std::chrono::nanoseconds Elapsed() const;

  // Members currently alive, and how many of them are blocked in the layer.
  std::size_t MemberCount() const;
  std::size_t BlockedCount() const;

  static constexpr DWORD kDeadlockExitCode = 0xDEADu;

 private:
  std::shared_ptr<detail::Bubble> m_bubble;
};

// True while the calling thread belongs to a bubble.
bool InVirtualTime();

}  // namespace winplat

#pragma GCC visibility pop
