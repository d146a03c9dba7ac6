// The layer's wait machinery: waitable objects, wait lists and blocking that honours the clock.
#pragma once

#include "time/clock.h"

#include <winplat/sync.h>

#include <cstddef>
#include <mutex>
#include <span>
#include <type_traits>
#include <vector>

namespace winplat {

// All waitable state of the layer and the wait bookkeeping (including the
// virtual clock's count of blocked threads) are guarded by one process-wide
// dispatcher lock. One lock makes wait-all atomic and lets a waker mark a
// woken thread as running before it has been scheduled, which the virtual
// clock needs to decide correctly whether all members are blocked.
//
// An area's own state may instead be guarded by its own mutex, taken inside
// the dispatcher lock (by IsSignalledLocked or a BlockUntil predicate).
// Then change the state, release your mutex, and notify: never take the
// dispatcher lock while holding a mutex that a predicate takes.
using DispatcherLock = std::unique_lock<std::mutex>;
DispatcherLock LockDispatcher();

class Waiter;

// The threads waiting on one source of wake-ups. Not copyable; must outlive
// every wait that names it (a waitable owned through shared_ptr and held by
// its waiters does).
class WaitList {
 public:
  WaitList() = default;
  ~WaitList() = default;
  WaitList(const WaitList&) = delete;
  WaitList& operator=(const WaitList&) = delete;

  // Wakes every thread waiting on this list so that it checks its condition
  // again. The caller holds the dispatcher lock. Never blocks.
  void NotifyAllLocked();

  // The same, taking the dispatcher lock itself.
  void NotifyAll();

  bool EmptyLocked() const { return m_waiters.empty(); }

 private:
  friend class Waiter;
  std::vector<Waiter*> m_waiters;
};

// An object a thread can wait for, with a signalled state.
// All methods are called with the dispatcher lock held.
class Waitable {
 public:
  Waitable() = default;
  virtual ~Waitable() = default;
  Waitable(const Waitable&) = delete;
  Waitable& operator=(const Waitable&) = delete;

  // Whether a wait by the calling thread would be satisfied now.
  virtual bool IsSignalledLocked() const = 0;

  // Called once when a wait is satisfied by this object, before the waiter
  // returns (an auto-reset event clears itself here).
  virtual void ConsumeLocked() {}

  WaitList& Waiters() { return m_waiters; }

 protected:
  // Call after the signalled state may have become true.
  void NotifyLocked() { m_waiters.NotifyAllLocked(); }

 private:
  WaitList m_waiters;
};

enum class WaitMode { Any, All };
enum class WaitStatus { Signalled, TimedOut };

struct WaitResult {
  WaitStatus status;
  // With Any: the lowest index that was signalled. With All: 0.
  std::size_t index;
};

// Blocks the calling thread until one (Any) or all at once (All) of
// `objects` are signalled, or `deadline` on the calling thread's clock has
// come. Satisfied objects are consumed. A deadline already passed polls once.
// The objects must stay alive for the call (hold a shared_ptr). Throws
// ThreadTermination when the thread is being terminated. An empty list
// waits for the deadline alone (this is Sleep).
WaitResult WaitForWaitables(std::span<Waitable* const> objects, WaitMode mode, ClockPoint deadline);

// A predicate checked with the dispatcher lock held. Refers to the callable
// without copying it: a lambda written in the call's argument list lives
// long enough.
class PredicateRef {
 public:
  template <class F>
    requires(!std::is_same_v<std::remove_cvref_t<F>, PredicateRef>)
  PredicateRef(F&& f)
      : m_context(const_cast<void*>(static_cast<const void*>(&f))),
        m_call([](void* c) { return static_cast<bool>((*static_cast<std::remove_reference_t<F>*>(c))()); }) {}
  bool operator()() const { return m_call(m_context); }

 private:
  void* m_context;
  bool (*m_call)(void*);
};

// The low-level primitive for an area's own objects. With the dispatcher
// lock held by `lock`, blocks until `ready()` is true (true returned) or
// `deadline` has come (false returned); the lock is released while the
// thread sleeps and held again on return. Whoever changes what `ready` reads
// must call NotifyAll(Locked) on one of `lists` afterwards. Counts as
// blocked on the virtual clock. Throws ThreadTermination when the thread is
// being terminated (with the lock held again).
bool BlockUntil(DispatcherLock& lock, std::span<WaitList* const> lists, ClockPoint deadline, PredicateRef ready);

inline bool BlockUntil(DispatcherLock& lock, WaitList& list, ClockPoint deadline, PredicateRef ready) {
  WaitList* lists[] = {&list};
  return BlockUntil(lock, lists, deadline, ready);
}

// Throws ThreadTermination if the calling thread is being terminated (and
// is not already unwinding). For blocking calls that do not go through the
// functions above.
void CheckTermination();

}  // namespace winplat
