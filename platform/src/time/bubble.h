// The state of one virtual-clock bubble: its members, its blocked waiters and its time.
#pragma once

#include "sync/thread_record.h"
#include "time/clock.h"

#include <winplat/clock.h>

#include <atomic>
#include <condition_variable>
#include <string>
#include <vector>

namespace winplat::detail {

// Every method that ends in Locked runs with the dispatcher lock held.
class Bubble {
 public:
  explicit Bubble(const VirtualClockOptions& options) : m_options(options) {}

  ClockPoint Now() const { return ClockPoint(m_now.load(std::memory_order_acquire)); }
  const VirtualClockOptions& Options() const { return m_options; }

  void AddMemberLocked(ThreadRecord& member);
  // The member has ended (or left Run); time may move for the others.
  void RemoveMemberLocked(ThreadRecord& member);

  // The waiter's thread is about to sleep with its deadline set.
  void BlockLocked(Waiter& waiter);
  // The waiter was woken by someone; it runs again.
  void UnblockLocked(Waiter& waiter);

  void AdvanceLocked(std::chrono::nanoseconds delta);

  std::size_t MemberCountLocked() const { return m_members.size(); }
  std::size_t BlockedCountLocked() const { return m_blocked.size(); }

  // Run's hand-shake: set while a Run is active; Run waits on
  // MembersChanged until the members are gone.
  bool m_running = false;
  std::condition_variable m_members_changed;
  // Notified whenever a member blocks or leaves, for WaitUntilIdle.
  std::condition_variable m_idle_changed;
  bool IdleLocked() const {
    return m_run_ended || (m_running && !m_members.empty() && m_blocked.size() >= m_members.size());
  }
  bool m_run_ended = false;
  bool m_deadlocked = false;
  std::string m_deadlock_message;

 private:
  void MaybeAdvanceLocked();
  void WakeDueLocked();
  void DeclareDeadlockLocked();

  VirtualClockOptions m_options;
  std::atomic<std::int64_t> m_now{0};
  std::vector<ThreadRecord*> m_members;
  std::vector<Waiter*> m_blocked;
  std::vector<Waiter*> m_due;  // WakeDueLocked's scratch list, kept so that a wake allocates nothing
};

}  // namespace winplat::detail
