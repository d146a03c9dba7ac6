// A thread's message queue and the registry of queues, for the msg and window areas.
#pragma once

#include "sync/waitable.h"
#include "time/clock.h"

#include <winplat/fifo.h>
#include <winplat/msg.h>

#include <cstdint>
#include <memory>
#include <vector>

namespace winplat {

// A posted message and what it keeps alive until it has been handled: a
// poster's handle whose last release tells it so. It is released after the
// window procedure returned from DispatchMessageA of the message, at the
// thread's next removal when the message was removed but not dispatched, or
// with the message dropped when its window or thread goes. It may be
// released with the dispatcher lock held, so what it frees takes no lock of
// the platform.
struct PostedMessage {
  MSG msg;
  std::shared_ptr<void> hold;
};

struct QueueTimer {
  HWND hwnd;  // null for a thread timer
  UINT_PTR id;
  DWORD period_ms;
  TIMERPROC proc;
  ClockPoint due;  // on the owning thread's clock
};

// One thread's queue. Everything is guarded by the dispatcher lock. Only
// the owning thread retrieves, so only it waits on the queue; any thread
// posts. As a Waitable it is signalled when posted messages, a quit request
// or a window needing paint match its wake mask (timers are handled by the
// waiter through its deadline, since due times are on the owner's clock).
class MessageQueue : public Waitable {
 public:
  explicit MessageQueue(DWORD thread_id) : m_thread_id(thread_id) {}

  bool IsSignalledLocked() const override { return (InputBitsLocked() & m_wake_mask) != 0; }

  DWORD ThreadId() const { return m_thread_id; }

  // QS_POSTMESSAGE, QS_PAINT as far as they are waiting now (no timers).
  UINT InputBitsLocked() const;

  // Adds a message and wakes the owner; false when the queue is full.
  bool PostLocked(const MSG& msg, std::shared_ptr<void> hold = nullptr);
  void RequestQuitLocked(int exit_code);

  // Windows of this thread with a non-empty update region.
  void AddPaintLocked(HWND hwnd);
  void RemovePaintLocked(HWND hwnd);

  // Drops every posted message and timer of a window being destroyed.
  void ForgetWindowLocked(HWND hwnd);

  // Bumped by every change a retrieving thread may be waiting for.
  std::uint64_t SerialLocked() const { return m_serial; }

  // The owner's blocking waits (GetMessageA, WaitMessage) and
  // MsgWaitForMultipleObjects use the wake mask.
  void SetWakeMaskLocked(UINT mask) { m_wake_mask = mask; }

  bool m_alive = true;
  Fifo<PostedMessage> m_posted;
  PostedMessage m_removed;  // the last removed message, until DispatchMessageA of it takes its hold
  bool m_quit_requested = false;
  int m_quit_code = 0;
  std::vector<QueueTimer> m_timers;
  std::vector<HWND> m_paint;
  UINT m_changed = 0;  // kinds of input since the last GetQueueStatus
  UINT_PTR m_next_thread_timer_id = 1;

 private:
  void ChangedLocked(UINT bits);

  DWORD m_thread_id;
  UINT m_wake_mask = QS_ALLINPUT;
  std::uint64_t m_serial = 0;
};

// The calling thread's queue, made (and its clean-up at thread end
// registered) on first use. Takes the dispatcher lock itself: call it
// before locking.
std::shared_ptr<MessageQueue> CurrentQueue();

// A thread's queue, or null when it has none. Dispatcher lock held.
MessageQueue* FindQueueLocked(DWORD thread_id);

// What happens to a thread's windows when it ends: the window area drops
// them (no procedure is called, the thread is gone) and hands back their
// extensions and surfaces to be destroyed after the lock is released.
struct DroppedWindowState {
  std::vector<std::shared_ptr<void>> keep_until_unlocked;
};
void DropThreadWindowsLocked(DWORD thread_id, DroppedWindowState& dropped);

// Whether the calling thread's last removed message came with a hold, so
// that DispatchMessageA takes the dispatcher lock only for those. Only the
// owner removes from its queue; a hold dropped since (its window went)
// merely makes the look find nothing.
inline thread_local bool t_removed_with_hold = false;

// PostMessageA with a hold the message keeps until handled (see
// PostedMessage); sets the last error as PostMessageA does.
BOOL PostHeldMessage(HWND window, UINT message, WPARAM wparam, LPARAM lparam, std::shared_ptr<void> hold);

// The layer's own posted message that carries a desktop user's input
// (PostDesktopInput); DispatchMessageA carries it out instead of calling the
// window procedure.
inline constexpr UINT kDesktopInputMessage = 0x03FE;

// Posted messages one queue holds at most, as the original's default quota:
// a thread that stops retrieving cannot make its posters exhaust memory.
inline constexpr std::size_t kPostedMessageQuota = 10000;

// Milliseconds of a timer period as the original enforces them.
inline constexpr DWORD kMinimumTimerPeriodMs = 10;

}  // namespace winplat
