// The registry of per-thread message queues, their creation on first use, posting and quitting.
#include "msg/queue.h"

#include "sync/thread_state.h"
#include "window/window_record.h"

#include <winplat/base.h>
#include <winplat/time.h>

#include <algorithm>
#include <unordered_map>

namespace winplat {

namespace {

// Process singleton: the queues by thread id, guarded by the dispatcher lock.
std::unordered_map<DWORD, std::shared_ptr<MessageQueue>>& Queues() {
  // Allocated once and not deleted, so a thread that ends late in process shutdown still finds the
  // map instead of a destroyed static.
  static auto* queues = new std::unordered_map<DWORD, std::shared_ptr<MessageQueue>>();
  return *queues;
}

// Runs at thread end from the callback CurrentQueue registers. `dropped` and `queue` are declared
// outside the inner block so that their destructors run after the lock is released. m_alive is
// cleared because a shared_ptr to the queue may outlive its place in the map.
void EndCurrentThreadQueue(DWORD thread_id) {
  DroppedWindowState dropped;
  std::shared_ptr<MessageQueue> queue;
  {
    DispatcherLock lock = LockDispatcher();
    DropThreadWindowsLocked(thread_id, dropped);
    auto it = Queues().find(thread_id);
    if (it != Queues().end()) {
      queue = std::move(it->second);
      Queues().erase(it);
      queue->m_alive = false;
      queue->m_posted.clear();
      queue->m_removed = {};
      queue->m_timers.clear();
    }
  }
  // Extensions and surfaces die here, outside the lock.
}

}  // namespace

UINT MessageQueue::InputBitsLocked() const {
  UINT bits = 0;
  // A quit request counts as a posted message, so a wait for QS_POSTMESSAGE wakes for it too.
  if (!m_posted.empty() || m_quit_requested) bits |= QS_POSTMESSAGE | QS_ALLPOSTMESSAGE;
  if (!m_paint.empty()) bits |= QS_PAINT;
  return bits;
}

// The serial is what BlockOnQueueLocked compares, so a change that skips this call would not end a
// blocked GetMessageA. The bits gather in m_changed until a retrieval or GetQueueStatus clears
// them.
void MessageQueue::ChangedLocked(UINT bits) {
  m_changed |= bits;
  ++m_serial;
  NotifyLocked();
}

bool MessageQueue::PostLocked(const MSG& msg, std::shared_ptr<void> hold) {
  // With 10000 messages waiting the next one is refused; neither the serial nor m_changed moves,
  // and its hold goes with the argument.
  if (m_posted.size() >= kPostedMessageQuota) return false;
  m_posted.push_back({msg, std::move(hold)});
  ChangedLocked(QS_POSTMESSAGE | QS_ALLPOSTMESSAGE);
  return true;
}

void MessageQueue::RequestQuitLocked(int exit_code) {
  // A flag and not a queue entry: the quota cannot refuse it, posted messages go first, and a
  // second request before retrieval only replaces the exit code.
  m_quit_requested = true;
  m_quit_code = exit_code;
  ChangedLocked(QS_POSTMESSAGE | QS_ALLPOSTMESSAGE);
}

void MessageQueue::AddPaintLocked(HWND hwnd) {
  // A window is listed once at most, and a repeat wakes nobody.
  if (std::find(m_paint.begin(), m_paint.end(), hwnd) != m_paint.end()) return;
  m_paint.push_back(hwnd);
  ChangedLocked(QS_PAINT);
}

void MessageQueue::RemovePaintLocked(HWND hwnd) {
  m_paint.erase(std::remove(m_paint.begin(), m_paint.end(), hwnd), m_paint.end());
}

void MessageQueue::ForgetWindowLocked(HWND hwnd) {
  m_posted.erase_if([hwnd](const PostedMessage& m) { return m.msg.hwnd == hwnd; });
  if (m_removed.msg.hwnd == hwnd) m_removed = {};
  std::erase_if(m_timers, [hwnd](const QueueTimer& t) { return t.hwnd == hwnd; });
  RemovePaintLocked(hwnd);
}

std::shared_ptr<MessageQueue> CurrentQueue() {
  const DWORD thread_id = CurrentThreadId();
  {
    DispatcherLock lock = LockDispatcher();
    auto it = Queues().find(thread_id);
    if (it != Queues().end()) return it->second;
    auto queue = std::make_shared<MessageQueue>(thread_id);
    Queues().emplace(thread_id, queue);
    // The lock can go before the registration: only this thread inserts under its own id, so no
    // second queue can appear meanwhile.
    lock.unlock();
    AtCurrentThreadExit([thread_id] { EndCurrentThreadQueue(thread_id); });
    return queue;
  }
}

// The pointer does not own the queue and is good only while the lock stays held, as the thread's
// end erases the entry under that lock.
MessageQueue* FindQueueLocked(DWORD thread_id) {
  auto it = Queues().find(thread_id);
  return it == Queues().end() ? nullptr : it->second.get();
}

BOOL PostHeldMessage(HWND window, UINT message, WPARAM wparam, LPARAM lparam, std::shared_ptr<void> hold) {
  const MSG msg{window, message, wparam, lparam, GetTickCount(), {0, 0}};
  DispatcherLock lock = LockDispatcher();
  Window* record = FindWindowLocked(window);
  MessageQueue* queue = record != nullptr ? FindQueueLocked(record->thread_id) : nullptr;
  if (queue == nullptr || !queue->m_alive) {
    lock.unlock();
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  if (!queue->PostLocked(msg, std::move(hold))) {
    lock.unlock();
    SetLastError(ERROR_NOT_ENOUGH_QUOTA);
    return FALSE;
  }
  return TRUE;
}

}  // namespace winplat

using namespace winplat;

extern "C" {

// Does not create a queue: a thread that has not used its own yet is reported as
// ERROR_INVALID_THREAD_ID.
BOOL PostThreadMessageA(DWORD thread_id, UINT message, WPARAM wparam, LPARAM lparam) {
  const MSG msg{nullptr, message, wparam, lparam, GetTickCount(), {0, 0}};
  DispatcherLock lock = LockDispatcher();
  MessageQueue* queue = FindQueueLocked(thread_id);
  if (queue == nullptr || !queue->m_alive) {
    lock.unlock();
    SetLastError(ERROR_INVALID_THREAD_ID);
    return FALSE;
  }
  if (!queue->PostLocked(msg)) {
    lock.unlock();
    SetLastError(ERROR_NOT_ENOUGH_QUOTA);
    return FALSE;
  }
  return TRUE;
}

BOOL PostMessageA(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  if (window == nullptr) {
    // Makes the queue first, or a thread's first post to itself would fail in PostThreadMessageA.
    CurrentQueue();
    return PostThreadMessageA(CurrentThreadId(), message, wparam, lparam);
  }
  return PostHeldMessage(window, message, wparam, lparam, nullptr);
}

void PostQuitMessage(int exit_code) {
  std::shared_ptr<MessageQueue> queue = CurrentQueue();
  DispatcherLock lock = LockDispatcher();
  queue->RequestQuitLocked(exit_code);
}

}  // extern "C"
