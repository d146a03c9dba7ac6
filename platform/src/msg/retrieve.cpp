// Retrieving messages: PeekMessageA, GetMessageA, WaitMessage, GetQueueStatus, MsgWaitForMultipleObjects.
#include "base/handle_table.h"
#include "msg/queue.h"
#include "sync/thread_object.h"
#include "window/window_record.h"

#include <winplat/base.h>
#include <winplat/window.h>

#include <algorithm>
#include <array>

namespace winplat {
// Finds the next message for the calling thread and puts the thread to sleep while there is none.
// PeekMessageA and GetMessageA share one loop: an attempt under the dispatcher lock, then, if
// blocking, a sleep until the queue's serial moves or the earliest matching timer is due. Quit,
// paint and timer messages are built from the queue's state at that moment rather than stored.
// MsgWaitForMultipleObjects retrieves nothing and waits on the queue as one more object beside the
// caller's. CurrentQueue takes the lock itself, so it is called before locking.
std::shared_ptr<ThreadObject> LookupThread(HANDLE handle);
}

using namespace winplat;

namespace {

struct Filter {
  HWND window;
  UINT min;
  UINT max;

  bool Number(UINT message) const {
    // WM_QUIT passes every range, so a filtered loop can still end. Only 0 and 0 together mean no
    // limit: with min 5 and max 0 nothing else passes.
    if (message == WM_QUIT) return true;
    if (min == 0 && max == 0) return true;
    return message >= min && message <= max;
  }
  // Matches the exact window, not its children; null also accepts thread messages, whose hwnd is
  // null.
  bool Target(HWND hwnd) const {
    if (window == nullptr) return true;
    if (window == HWND_THREAD_MESSAGES) return hwnd == nullptr;
    return hwnd == window;
  }
};

// A filter window must be a window of the calling thread.
bool CheckFilterWindowLocked(HWND window, DWORD thread_id) {
  if (window == nullptr || window == HWND_THREAD_MESSAGES) return true;
  const Window* record = FindWindowLocked(window);
  return record != nullptr && record->thread_id == thread_id;
}

// Keeps the rhythm when it can: with a period of 100, due at 1000 and retrieved at 1030, the next
// is 1100. Retrieved at 1250, 1100 has already passed, so it becomes 1350.
ClockPoint NextPeriod(const QueueTimer& timer, ClockPoint now) {
  const ClockPoint period = std::chrono::milliseconds(timer.period_ms);
  ClockPoint next = timer.due + period;
  // Periods missed while nobody retrieved collapse into the one WM_TIMER.
  if (next <= now) next = now + period;
  return next;
}

// The earliest due time of a timer that passes the filter, or kNever.
ClockPoint NextTimerDueLocked(const MessageQueue& queue, const Filter& filter) {
  // A timer the filter rejects must not set the deadline: once due it could not be retrieved, and
  // the blocking loop would spin on it.
  if (!filter.Number(WM_TIMER)) return kNever;
  ClockPoint earliest = kNever;
  for (const QueueTimer& timer : queue.m_timers) {
    if (filter.Target(timer.hwnd)) earliest = std::min(earliest, timer.due);
  }
  return earliest;
}

// One retrieval attempt, in the original's order of kinds.
bool TryRetrieveLocked(MessageQueue& queue, const Filter& filter, bool remove, MSG& out) {
  // Goes from the oldest on, and messages that do not match keep their place and order.
  for (auto it = queue.m_posted.begin(); it != queue.m_posted.end(); ++it) {
    if (filter.Target(it->msg.hwnd) && filter.Number(it->msg.message)) {
      out = it->msg;
      if (remove) {
        // A message removed earlier and never dispatched is done with now.
        queue.m_removed = std::move(*it);
        // Tells DispatchMessageA whether it has to look for a hold at all.
        t_removed_with_hold = static_cast<bool>(queue.m_removed.hold);
        queue.m_posted.erase(it);
      }
      return true;
    }
  }
  // One clock reading decides which timers are due and stamps the message, so the two agree.
  const ClockPoint now = ClockNow();
  const DWORD tick = TickCountAt(now);
  // Reached only when no posted message passes the filter. The quit itself ignores the filter, and
  // a peek without removal leaves the request standing.
  if (queue.m_quit_requested) {
    out = MSG{nullptr, WM_QUIT, static_cast<WPARAM>(queue.m_quit_code), 0, tick, {0, 0}};
    if (remove) queue.m_quit_requested = false;
    return true;
  }
  if (filter.Number(WM_PAINT)) {
    // Even with `remove` the window stays in m_paint, so WM_PAINT comes again until
    // RemovePaintLocked takes the window out.
    for (HWND hwnd : queue.m_paint) {
      if (!filter.Target(hwnd)) continue;
      // Parents paint before their children, who draw on the same pixels.
      HWND chosen = hwnd;
      // The walk goes up to the top and the last match wins: if a window and its grandparent are
      // listed but its parent is not, the grandparent is chosen. With a window filter an ancestor
      // would not pass, so the walk is skipped.
      if (filter.window == nullptr) {
        for (const Window* w = FindWindowLocked(hwnd); w != nullptr; w = FindWindowLocked(w->parent)) {
          if (std::find(queue.m_paint.begin(), queue.m_paint.end(), w->hwnd) != queue.m_paint.end()) chosen = w->hwnd;
        }
      }
      out = MSG{chosen, WM_PAINT, 0, 0, tick, {0, 0}};
      return true;
    }
  }
  if (filter.Number(WM_TIMER)) {
    QueueTimer* due = nullptr;
    for (QueueTimer& timer : queue.m_timers) {
      // The timer due longest wins; between equal due times the one earlier in the list does.
      if (timer.due <= now && filter.Target(timer.hwnd) && (due == nullptr || timer.due < due->due)) due = &timer;
    }
    if (due != nullptr) {
      out = MSG{due->hwnd, WM_TIMER, due->id, reinterpret_cast<LPARAM>(due->proc), tick, {0, 0}};
      // Only a removal starts the next period; after a mere peek the same timer is still due.
      if (remove) due->due = NextPeriod(*due, now);
      return true;
    }
  }
  return false;
}

// Blocks the owner of `queue` until something it may retrieve changes or
// `deadline` comes. False on time-out.
bool BlockOnQueueLocked(DispatcherLock& lock, MessageQueue& queue, ClockPoint deadline) {
  // The lock has been held since the failed attempt, so no post can slip in between. The serial is
  // compared, not the waiting input, because messages the filter rejects may be lying there
  // already.
  const std::uint64_t seen = queue.SerialLocked();
  auto changed = [&queue, seen] { return queue.SerialLocked() != seen; };
  return BlockUntil(lock, queue.Waiters(), deadline, changed);
}

// A blocking call reports failure as -1, since its 0 already means WM_QUIT.
BOOL Retrieve(LPMSG msg, HWND window, UINT filter_min, UINT filter_max, bool remove, bool block) {
  if (msg == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return block ? -1 : FALSE;
  }
  std::shared_ptr<MessageQueue> queue = CurrentQueue();
  const Filter filter{window, filter_min, filter_max};
  DispatcherLock lock = LockDispatcher();
  if (!CheckFilterWindowLocked(window, queue->ThreadId())) {
    lock.unlock();
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return block ? -1 : FALSE;
  }
  for (;;) {
    if (TryRetrieveLocked(*queue, filter, remove, *msg)) {
      // Any successful retrieval, even a peek without removal, marks all input as seen for
      // GetQueueStatus.
      queue->m_changed = 0;
      if (!block) return TRUE;
      return msg->message == WM_QUIT ? FALSE : TRUE;
    }
    if (!block) return FALSE;
    // Waking and timing out are treated alike: the next round looks again and sleeps on if nothing
    // matches.
    BlockOnQueueLocked(lock, *queue, NextTimerDueLocked(*queue, filter));
  }
}

}  // namespace

extern "C" {

BOOL PeekMessageA(LPMSG msg, HWND window, UINT filter_min, UINT filter_max, UINT remove) {
  return Retrieve(msg, window, filter_min, filter_max, (remove & PM_REMOVE) != 0, false);
}

BOOL GetMessageA(LPMSG msg, HWND window, UINT filter_min, UINT filter_max) {
  return Retrieve(msg, window, filter_min, filter_max, true, true);
}

BOOL WaitMessage() {
  std::shared_ptr<MessageQueue> queue = CurrentQueue();
  const Filter all{nullptr, 0, 0};
  DispatcherLock lock = LockDispatcher();
  for (;;) {
    // Input that a peek saw and left in the queue also ends the wait at once.
    if (queue->InputBitsLocked() != 0) return TRUE;
    const ClockPoint due = NextTimerDueLocked(*queue, all);
    if (due <= ClockNow()) return TRUE;
    BlockOnQueueLocked(lock, *queue, due);
  }
}

DWORD GetQueueStatus(UINT flags) {
  std::shared_ptr<MessageQueue> queue = CurrentQueue();
  const Filter all{nullptr, 0, 0};
  DispatcherLock lock = LockDispatcher();
  UINT now_bits = queue->InputBitsLocked();
  if (NextTimerDueLocked(*queue, all) <= ClockNow()) now_bits |= QS_TIMER;
  // The low word is what waits now, the high word what arrived since the last clearing. Timers are
  // not recorded in m_changed, so a due timer shows in both.
  const UINT changed = queue->m_changed | (now_bits & QS_TIMER);
  queue->m_changed = 0;
  return MAKELONG(static_cast<WORD>(now_bits & flags), static_cast<WORD>(changed & flags));
}

DWORD MsgWaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL wait_all, DWORD milliseconds,
                                DWORD wake_mask) {
  // One slot stays free for the queue itself.
  if (count > MAXIMUM_WAIT_OBJECTS - 1 || (count > 0 && handles == nullptr)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return WAIT_FAILED;
  }
  // Fixed once, so further rounds do not lengthen the time-out.
  const ClockPoint deadline = DeadlineAfterMs(milliseconds);
  // Holds a reference to each object through the wait, even if its handle is closed meanwhile.
  std::array<std::shared_ptr<KernelObject>, MAXIMUM_WAIT_OBJECTS> keep;
  std::array<Waitable*, MAXIMUM_WAIT_OBJECTS> objects{};
  for (DWORD i = 0; i < count; ++i) {
    keep[i] = handles[i] == GetCurrentThread() ? LookupThread(handles[i]) : HandleTable::Instance().Lookup(handles[i]);
    // An object that exists but cannot be waited on fails like an unknown handle.
    objects[i] = keep[i] ? dynamic_cast<Waitable*>(keep[i].get()) : nullptr;
    if (objects[i] == nullptr) {
      SetLastError(ERROR_INVALID_HANDLE);
      return WAIT_FAILED;
    }
  }
  std::shared_ptr<MessageQueue> queue = CurrentQueue();
  // The queue comes after the handles, so its index is `count`: with two handles, input gives
  // WAIT_OBJECT_0 + 2.
  objects[count] = queue.get();
  const Filter all{nullptr, 0, 0};
  const bool timers_wake = (wake_mask & QS_TIMER) != 0;
  for (;;) {
    ClockPoint timer_due = kNever;
    {
      DispatcherLock lock = LockDispatcher();
      queue->SetWakeMaskLocked(wake_mask);
      if (timers_wake) timer_due = NextTimerDueLocked(*queue, all);
    }
    const bool timer_ready = timer_due <= ClockNow();
    if (timer_ready && (!wait_all || count == 0)) return WAIT_OBJECT_0 + count;
    // With wait_all a due timer is input already: the handles alone remain.
    const DWORD waited = (timer_ready && wait_all) ? count : count + 1;
    const ClockPoint until = std::min(deadline, timer_due);
    WaitResult result = WaitForWaitables(std::span<Waitable* const>(objects.data(), waited),
                                         wait_all ? WaitMode::All : WaitMode::Any, timer_ready ? deadline : until);
    if (result.status == WaitStatus::Signalled) {
      if (wait_all) return WAIT_OBJECT_0;
      return WAIT_OBJECT_0 + static_cast<DWORD>(result.index);
    }
    // A timer that came due is reported by the next round.
    const ClockPoint now = ClockNow();
    if (timer_due > now && now >= deadline) return WAIT_TIMEOUT;
  }
}

}  // extern "C"
