// The dispatcher lock, wait lists and the one blocking loop every wait of the layer goes through.
#include "sync/thread_record.h"
#include "sync/waitable.h"
#include "time/bubble.h"

#include <winplat/sync.h>

#include <algorithm>
#include <array>
#include <exception>

namespace winplat {

namespace {

std::mutex& DispatcherMutex() {
  // Never destroyed: detached threads may still wait while the process exits.
  static std::mutex* mutex = new std::mutex;
  return *mutex;
}

std::chrono::steady_clock::time_point SteadyPoint(ClockPoint point) {
  return std::chrono::steady_clock::time_point(std::chrono::duration_cast<std::chrono::steady_clock::duration>(point));
}

// The calling thread's clock read with the dispatcher lock held.
ClockPoint NowFor(const ThreadRecord& record) {
  if (record.bubble) return record.bubble->Now();
  return std::chrono::duration_cast<ClockPoint>(std::chrono::steady_clock::now().time_since_epoch());
}

}  // namespace

DispatcherLock LockDispatcher() { return DispatcherLock(DispatcherMutex()); }

void WaitList::NotifyAllLocked() {
  // Waking does not touch this list (the waiter leaves it itself), so a
  // plain walk is safe.
  for (Waiter* waiter : m_waiters) waiter->WakeLocked();
}

void WaitList::NotifyAll() {
  DispatcherLock lock = LockDispatcher();
  NotifyAllLocked();
}

void Waiter::WakeLocked() {
  if (m_woken) return;
  m_woken = true;
  if (m_in_bubble_list && m_owner.bubble) m_owner.bubble->UnblockLocked(*this);
  m_cv.notify_one();
}

void Waiter::PrepareLocked(std::span<WaitList* const> lists, ClockPoint deadline) {
  m_woken = false;
  m_deadline = deadline;
  m_lists.assign(lists.begin(), lists.end());
  for (WaitList* list : m_lists) list->m_waiters.push_back(this);
  // Last: registering may move virtual time, which may wake this waiter.
  if (m_owner.bubble) m_owner.bubble->BlockLocked(*this);
}

void Waiter::SleepLocked(DispatcherLock& lock) {
  // A bubble member never times out by itself: the bubble wakes it when
  // virtual time reaches its deadline.
  if (m_owner.bubble || m_deadline == kNever) {
    while (!m_woken) m_cv.wait(lock);
    return;
  }
  const auto until = SteadyPoint(m_deadline);
  while (!m_woken) {
    if (m_cv.wait_until(lock, until) == std::cv_status::timeout) return;
  }
}

void Waiter::FinishLocked() {
  for (WaitList* list : m_lists) {
    auto& waiters = list->m_waiters;
    auto it = std::find(waiters.begin(), waiters.end(), this);
    if (it != waiters.end()) waiters.erase(it);
  }
  m_lists.clear();
  if (m_in_bubble_list && m_owner.bubble) m_owner.bubble->UnblockLocked(*this);
  m_woken = false;
  m_deadline = kNever;
}

void ThrowIfTerminatingLocked(ThreadRecord& record) {
  // While an unwind runs (destructors of the terminated thread), waits work
  // normally: throwing again there would end the process.
  if (record.terminate_requested && !record.exiting && std::uncaught_exceptions() == 0) {
    throw ThreadTermination(record.terminate_code);
  }
}

bool BlockUntil(DispatcherLock& lock, std::span<WaitList* const> lists, ClockPoint deadline, PredicateRef ready) {
  ThreadRecord& self = CurrentThreadRecord();
  Waiter& waiter = self.waiter;
  for (;;) {
    ThrowIfTerminatingLocked(self);
    if (ready()) return true;
    if (NowFor(self) >= deadline) return false;
    waiter.PrepareLocked(lists, deadline);
    waiter.SleepLocked(lock);
    waiter.FinishLocked();
  }
}

WaitResult WaitForWaitables(std::span<Waitable* const> objects, WaitMode mode, ClockPoint deadline) {
  // On the stack for every wait the API allows (64 handles and a message queue): a wait
  // allocates nothing.
  std::array<WaitList*, MAXIMUM_WAIT_OBJECTS + 1> held;
  std::vector<WaitList*> more;
  std::span<WaitList* const> lists;
  if (objects.size() <= held.size()) {
    for (std::size_t i = 0; i < objects.size(); ++i) held[i] = &objects[i]->Waiters();
    lists = std::span<WaitList* const>(held.data(), objects.size());
  } else {
    for (Waitable* object : objects) more.push_back(&object->Waiters());
    lists = more;
  }

  std::size_t index = 0;
  auto satisfied = [&] {
    if (objects.empty()) return false;
    if (mode == WaitMode::All) {
      for (Waitable* object : objects) {
        if (!object->IsSignalledLocked()) return false;
      }
      for (Waitable* object : objects) object->ConsumeLocked();
      index = 0;
      return true;
    }
    for (std::size_t i = 0; i < objects.size(); ++i) {
      if (objects[i]->IsSignalledLocked()) {
        objects[i]->ConsumeLocked();
        index = i;
        return true;
      }
    }
    return false;
  };

  DispatcherLock lock = LockDispatcher();
  if (BlockUntil(lock, lists, deadline, satisfied)) return {WaitStatus::Signalled, index};
  return {WaitStatus::TimedOut, 0};
}

void CheckTermination() {
  ThreadRecord& self = CurrentThreadRecord();
  DispatcherLock lock = LockDispatcher();
  ThrowIfTerminatingLocked(self);
}

}  // namespace winplat
