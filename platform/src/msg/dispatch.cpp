// Calling window procedures: SendMessageA, DispatchMessageA, CallWindowProcA, TranslateMessage.
#include "msg/queue.h"
#include "sync/thread_state.h"
#include "window/window_record.h"

#include <winplat/base.h>
#include <winplat/time.h>

#include <algorithm>

using namespace winplat;

namespace {

// The procedure of a window of the calling thread, or null with the error.
WNDPROC ProcedureForCall(HWND window) {
  DispatcherLock lock = LockDispatcher();
  const Window* record = FindWindowLocked(window);
  if (record == nullptr) {
    lock.unlock();
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return nullptr;
  }
  if (record->thread_id != CurrentThreadId()) {
    lock.unlock();
    SetLastError(ERROR_WINDOW_OF_OTHER_THREAD);
    return nullptr;
  }
  return record->proc;
}

// A WM_TIMER's lParam is called only if it is a live timer's procedure.
TIMERPROC CheckedTimerProc(const MSG& msg) {
  DispatcherLock lock = LockDispatcher();
  const MessageQueue* queue = FindQueueLocked(CurrentThreadId());
  if (queue == nullptr) return nullptr;
  const auto proc = reinterpret_cast<TIMERPROC>(msg.lParam);
  const bool live = std::any_of(queue->m_timers.begin(), queue->m_timers.end(), [&](const QueueTimer& t) {
    return t.hwnd == msg.hwnd && t.id == msg.wParam && t.proc == proc;
  });
  return live ? proc : nullptr;
}

// The hold of the message the calling thread removed last, when `msg` is
// that message.
std::shared_ptr<void> TakeRemovedHold(const MSG& msg) {
  if (!t_removed_with_hold) return nullptr;
  DispatcherLock lock = LockDispatcher();
  MessageQueue* queue = FindQueueLocked(CurrentThreadId());
  if (queue == nullptr || !queue->m_removed.hold) return nullptr;
  const MSG& removed = queue->m_removed.msg;
  if (removed.hwnd != msg.hwnd || removed.message != msg.message || removed.wParam != msg.wParam ||
      removed.lParam != msg.lParam || removed.time != msg.time) {
    return nullptr;
  }
  t_removed_with_hold = false;
  return std::move(queue->m_removed.hold);
}

}  // namespace

extern "C" {

LRESULT SendMessageA(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  WNDPROC proc = ProcedureForCall(window);
  if (proc == nullptr) return 0;
  return proc(window, message, wparam, lparam);
}

LRESULT CallWindowProcA(WNDPROC proc, HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  if (proc == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  return proc(window, message, wparam, lparam);
}

LRESULT DispatchMessageA(const MSG* msg) {
  if (msg == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  if (msg->message == WM_TIMER && msg->lParam != 0) {
    TIMERPROC proc = CheckedTimerProc(*msg);
    if (proc != nullptr) proc(msg->hwnd, WM_TIMER, msg->wParam, GetTickCount());
    return 0;
  }
  if (msg->hwnd == nullptr) return 0;
  WNDPROC proc = ProcedureForCall(msg->hwnd);
  if (proc == nullptr) return 0;
  // Released when this returns, after the procedure: its poster learns the
  // message was handled. Taken first, so a loop inside the procedure that
  // removes other messages does not release it early.
  const std::shared_ptr<void> hold = TakeRemovedHold(*msg);
  if (msg->message == kDesktopInputMessage && RunDesktopInput(*msg, hold)) return 0;
  return proc(msg->hwnd, msg->message, msg->wParam, msg->lParam);
}

BOOL TranslateMessage(const MSG*) { return FALSE; }

}  // extern "C"
