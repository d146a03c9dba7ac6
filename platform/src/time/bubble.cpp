// The virtual clock's bookkeeping: who is blocked, when time jumps, and deadlock detection.
#include "time/bubble.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace winplat::detail {

// Keeps virtual time still while any member runs and, with auto-advance on, jumps to the earliest
// deadline once all are blocked. Blocking and leaving both trigger that check, and due waiters are
// woken through their Waiter. If no blocked member has a deadline, all are asked to terminate.
void Bubble::AddMemberLocked(ThreadRecord& member) { m_members.push_back(&member); }

void Bubble::RemoveMemberLocked(ThreadRecord& member) {
  auto it = std::find(m_members.begin(), m_members.end(), &member);
  if (it != m_members.end()) m_members.erase(it);
  // A departed member left in the blocked list would inflate the count compared with the
  // membership.
  if (member.waiter.InBubbleBlockedList()) UnblockLocked(member.waiter);
  if (m_members.empty()) m_members_changed.notify_all();
  m_idle_changed.notify_all();
  // With three members and two blocked, the running one's departure makes it two of two, so time
  // may jump now.
  MaybeAdvanceLocked();
}

void Bubble::BlockLocked(Waiter& waiter) {
  waiter.SetInBubbleBlockedList(true);
  m_blocked.push_back(&waiter);
  m_idle_changed.notify_all();
  MaybeAdvanceLocked();
}

void Bubble::UnblockLocked(Waiter& waiter) {
  auto it = std::find(m_blocked.begin(), m_blocked.end(), &waiter);
  if (it != m_blocked.end()) m_blocked.erase(it);
  waiter.SetInBubbleBlockedList(false);
}

void Bubble::AdvanceLocked(std::chrono::nanoseconds delta) {
  if (delta.count() <= 0) return;
  // Writers hold the dispatcher lock, so this separate load and store lose no update; release
  // pairs with the acquire in Now().
  m_now.store(m_now.load(std::memory_order_relaxed) + delta.count(), std::memory_order_release);
  WakeDueLocked();
}

void Bubble::WakeDueLocked() {
  const ClockPoint now = Now();
  // Collect first: waking edits m_blocked.
  m_due.clear();
  for (Waiter* waiter : m_blocked) {
    if (waiter->Deadline() <= now) m_due.push_back(waiter);
  }
  for (Waiter* waiter : m_due) waiter->WakeLocked();
}

void Bubble::MaybeAdvanceLocked() {
  if (m_options.auto_advance == AutoAdvance::Off) return;
  // One running member is enough to hold time back, since it may still wake others or set an
  // earlier deadline.
  if (m_members.empty() || m_blocked.size() < m_members.size()) return;
  ClockPoint earliest = kNever;
  for (Waiter* waiter : m_blocked) earliest = std::min(earliest, waiter->Deadline());
  if (earliest == kNever) {
    DeclareDeadlockLocked();
    return;
  }
  // Time never moves backwards. At 100 ms with deadlines 250 and 400, the clock goes to 250 and
  // only the first waiter wakes.
  if (earliest > Now()) m_now.store(earliest.count(), std::memory_order_release);
  WakeDueLocked();
}

void Bubble::DeclareDeadlockLocked() {
  const auto at_ms = std::chrono::duration_cast<std::chrono::milliseconds>(Now()).count();
  if (m_deadlocked) {
    // The threads ended for the first deadlock are stuck again in their
    // clean-up: nothing is left that could free them.
    std::fprintf(stderr, "virtual clock: %s; the clean-up deadlocked too at %lld ms, aborting\n",
                 m_deadlock_message.c_str(), static_cast<long long>(at_ms));
    std::abort();
  }
  // Set before the members unwind, so that a further deadlock during their clean-up aborts instead
  // of requesting termination again.
  m_deadlocked = true;
  m_deadlock_message = "deadlock: all " + std::to_string(m_members.size()) +
                       " threads of the bubble wait with no deadline at virtual time " + std::to_string(at_ms) +
                       " ms";
  std::fprintf(stderr, "virtual clock: %s; ending them\n", m_deadlock_message.c_str());
  const std::vector<ThreadRecord*> members = m_members;
  for (ThreadRecord* member : members) RequestTerminationLocked(*member, VirtualClock::kDeadlockExitCode);
}

}  // namespace winplat::detail
