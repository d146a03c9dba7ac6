// VirtualClock: running a bubble of threads on virtual time.
#include "sync/thread_record.h"
#include "sync/waitable.h"
#include "time/bubble.h"

#include <winplat/clock.h>
#include <winplat/sync.h>

#include <exception>
#include <stdexcept>

namespace winplat {

VirtualClock::VirtualClock() : VirtualClock(VirtualClockOptions{}) {}

VirtualClock::VirtualClock(const VirtualClockOptions& options) : m_bubble(std::make_shared<detail::Bubble>(options)) {}

VirtualClock::~VirtualClock() = default;

void VirtualClock::Run(const std::function<void()>& body) {
  ThreadRecord& self = CurrentThreadRecord();
  {
    DispatcherLock lock = LockDispatcher();
    if (self.bubble) throw std::logic_error("VirtualClock::Run: the thread is already in a bubble");
    if (m_bubble->m_running) throw std::logic_error("VirtualClock::Run: this clock is already running");
    m_bubble->m_running = true;
    m_bubble->m_run_ended = false;
    m_bubble->m_deadlocked = false;
    m_bubble->m_deadlock_message.clear();
    self.bubble = m_bubble;
    m_bubble->AddMemberLocked(self);
  }

  std::exception_ptr failure;
  try {
    body();
  } catch (const ThreadTermination&) {
    // The bubble deadlocked (reported below) or the body ended itself.
  } catch (...) {
    failure = std::current_exception();
  }

  bool deadlocked;
  std::string message;
  {
    DispatcherLock lock = LockDispatcher();
    // The calling thread outlives the bubble: its own request ends here.
    self.terminate_requested = false;
    m_bubble->RemoveMemberLocked(self);
    self.bubble.reset();
    // The caller is no longer a member, so this wait is not counted: the
    // remaining members run (and deadlock) on their own.
    m_bubble->m_members_changed.wait(lock, [&] { return m_bubble->MemberCountLocked() == 0; });
    m_bubble->m_running = false;
    m_bubble->m_run_ended = true;
    m_bubble->m_idle_changed.notify_all();
    deadlocked = m_bubble->m_deadlocked;
    message = m_bubble->m_deadlock_message;
  }
  if (failure) std::rethrow_exception(failure);
  if (deadlocked) throw BubbleDeadlock(message);
}

void VirtualClock::Advance(std::chrono::nanoseconds delta) {
  DispatcherLock lock = LockDispatcher();
  m_bubble->AdvanceLocked(delta);
}

void VirtualClock::WaitUntilIdle() const {
  DispatcherLock lock = LockDispatcher();
  m_bubble->m_idle_changed.wait(lock, [&] { return m_bubble->IdleLocked(); });
}

std::chrono::nanoseconds VirtualClock::Elapsed() const { return m_bubble->Now(); }

std::size_t VirtualClock::MemberCount() const {
  DispatcherLock lock = LockDispatcher();
  return m_bubble->MemberCountLocked();
}

std::size_t VirtualClock::BlockedCount() const {
  DispatcherLock lock = LockDispatcher();
  return m_bubble->BlockedCountLocked();
}

bool InVirtualTime() { return CurrentThreadRecord().bubble != nullptr; }

}  // namespace winplat
