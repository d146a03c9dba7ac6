// Thread timers and window timers: SetTimer and KillTimer on the owning thread's clock.
#include "msg/queue.h"
#include "window/window_record.h"

#include <winplat/base.h>

#include <algorithm>

using namespace winplat;

namespace {

// A window timer may only be set or killed by the window's thread; a thread
// timer belongs to the calling thread.
bool CheckTimerWindowLocked(HWND window, DWORD thread_id, DWORD& error) {
  if (window == nullptr) return true;
  const Window* record = FindWindowLocked(window);
  if (record == nullptr) {
    error = ERROR_INVALID_WINDOW_HANDLE;
    return false;
  }
  if (record->thread_id != thread_id) {
    error = ERROR_ACCESS_DENIED;
    return false;
  }
  return true;
}

}  // namespace

extern "C" {

UINT_PTR SetTimer(HWND window, UINT_PTR id, UINT elapse_ms, TIMERPROC proc) {
  std::shared_ptr<MessageQueue> queue = CurrentQueue();
  const DWORD period = std::max<DWORD>(elapse_ms, kMinimumTimerPeriodMs);
  const ClockPoint due = DeadlineAfterMs(period);
  DWORD error = ERROR_SUCCESS;
  DispatcherLock lock = LockDispatcher();
  if (!CheckTimerWindowLocked(window, queue->ThreadId(), error)) {
    lock.unlock();
    SetLastError(error);
    return 0;
  }
  if (window == nullptr) {
    // Ids of thread timers are the layer's, unique among the thread's.
    do {
      id = queue->m_next_thread_timer_id++;
      if (queue->m_next_thread_timer_id == 0) queue->m_next_thread_timer_id = 1;
    } while (id == 0 || std::any_of(queue->m_timers.begin(), queue->m_timers.end(),
                                    [id](const QueueTimer& t) { return t.hwnd == nullptr && t.id == id; }));
  }
  auto it = std::find_if(queue->m_timers.begin(), queue->m_timers.end(),
                         [window, id](const QueueTimer& t) { return t.hwnd == window && t.id == id; });
  const QueueTimer timer{window, id, period, proc, due};
  if (it != queue->m_timers.end()) {
    *it = timer;
  } else {
    queue->m_timers.push_back(timer);
  }
  // A waiting owner must recompute its deadline; only the owner calls this,
  // but a notify is cheap and keeps the rule simple.
  queue->Waiters().NotifyAllLocked();
  return id;
}

BOOL KillTimer(HWND window, UINT_PTR id) {
  std::shared_ptr<MessageQueue> queue = CurrentQueue();
  DWORD error = ERROR_SUCCESS;
  DispatcherLock lock = LockDispatcher();
  if (!CheckTimerWindowLocked(window, queue->ThreadId(), error)) {
    lock.unlock();
    SetLastError(error);
    return FALSE;
  }
  const auto removed = std::erase_if(queue->m_timers,
                                     [window, id](const QueueTimer& t) { return t.hwnd == window && t.id == id; });
  if (removed == 0) {
    lock.unlock();
    SetLastError(ERROR_TIMER_NOT_FOUND);
    return FALSE;
  }
  return TRUE;
}

}  // extern "C"
