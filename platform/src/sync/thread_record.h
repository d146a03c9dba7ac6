// The layer's record of one thread: its id, its waiter, its bubble and its termination request.
#pragma once

#include "sync/waitable.h"

#include <winplat/types.h>

#include <condition_variable>
#include <functional>
#include <memory>
#include <vector>

namespace winplat {

namespace detail {
class Bubble;
}
class ThreadObject;
struct ThreadRecord;

// One per thread: the thread sleeps on its condition variable whenever it
// waits in the layer. Fields are guarded by the dispatcher lock.
class Waiter {
 public:
  explicit Waiter(ThreadRecord& owner) : m_owner(owner) {}
  Waiter(const Waiter&) = delete;
  Waiter& operator=(const Waiter&) = delete;

  // Marks the waiter woken (and running, for its bubble) and signals it.
  void WakeLocked();

  // Puts the waiter on `lists` and, for a bubble member, on the bubble's
  // blocked list with `deadline`; clears the woken flag.
  void PrepareLocked(std::span<WaitList* const> lists, ClockPoint deadline);
  // Sleeps until woken or (outside a bubble) until the real deadline.
  void SleepLocked(DispatcherLock& lock);
  // Takes the waiter off its lists and the bubble's blocked list.
  void FinishLocked();

  ThreadRecord& Owner() { return m_owner; }
  ClockPoint Deadline() const { return m_deadline; }
  bool InBubbleBlockedList() const { return m_in_bubble_list; }
  void SetInBubbleBlockedList(bool value) { m_in_bubble_list = value; }

 private:
  ThreadRecord& m_owner;
  std::condition_variable m_cv;
  bool m_woken = false;
  bool m_in_bubble_list = false;
  ClockPoint m_deadline = kNever;
  std::vector<WaitList*> m_lists;
};

struct ThreadRecord {
  ThreadRecord();
  ~ThreadRecord();
  ThreadRecord(const ThreadRecord&) = delete;
  ThreadRecord& operator=(const ThreadRecord&) = delete;

  DWORD id;
  Waiter waiter{*this};
  // The bubble this thread belongs to, or null (real clock). Set before the
  // thread runs, or by VirtualClock::Run on its own thread.
  std::shared_ptr<detail::Bubble> bubble;
  // Made by CreateThread: its start routine runs inside the trampoline that
  // catches ThreadTermination.
  bool layer_thread = false;
  bool terminate_requested = false;
  DWORD terminate_code = 0;
  // Set once the thread runs its exit hooks: from then on its waits work
  // normally, because there is nothing left to unwind.
  bool exiting = false;
  bool finished = false;
  // eventfd written by a termination request, for WaitForFds; -1 until used.
  int wake_fd = -1;
  std::shared_ptr<ThreadObject> object;
  std::vector<std::function<void()>> exit_hooks;
};

// The calling thread's record, made on first use.
ThreadRecord& CurrentThreadRecord();
std::shared_ptr<ThreadRecord> CurrentThreadRecordShared();

// Makes `record` the calling thread's record (the thread trampoline does this first).
void BindCurrentThreadRecord(std::shared_ptr<ThreadRecord> record);

// A fresh record for a thread about to be created, registered as alive.
std::shared_ptr<ThreadRecord> NewThreadRecord();

// Runs the exit hooks, records the exit code in the thread's object,
// signals it and leaves the bubble. Call on the ending thread, once.
void FinishCurrentThread(DWORD exit_code);

// Asks `record`'s thread to end with `exit_code` and wakes it. The first
// request wins. Caller holds the dispatcher lock.
void RequestTerminationLocked(ThreadRecord& record, DWORD exit_code);

// Throws ThreadTermination if a termination is pending and no unwind is
// already running on this thread. Caller holds the dispatcher lock.
void ThrowIfTerminatingLocked(ThreadRecord& record);

}  // namespace winplat
