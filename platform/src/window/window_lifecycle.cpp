// Creating and destroying windows: CreateWindowExA, DestroyWindow, and the windows of an ending thread.
#include "msg/queue.h"
#include "sync/thread_state.h"
#include "window/window_table.h"

#include <winplat/base.h>

#include <algorithm>
#include <functional>

using namespace winplat;

namespace {

// Builds a window in stages and takes it apart in the reverse spirit. Creation stores a hidden
// record under the dispatcher lock, then releases the lock to send WM_NCCREATE and WM_CREATE, and
// only then marks the window alive and shows it. A refusal of either message leads into the same
// teardown that DestroyWindow uses. Since procedures run between the locked steps and may destroy
// windows, handles are kept across those gaps and looked up again.
enum class DestroyMessages { DestroyAndNcDestroy, NcDestroyOnly };

// The window and its descendants, parents first.
void CollectSubtreeLocked(Window& window, std::vector<HWND>& pre_order) {
  pre_order.push_back(window.hwnd);
  for (HWND child : window.children) {
    if (Window* record = FindWindowLocked(child)) CollectSubtreeLocked(*record, pre_order);
  }
}

// Children before parents, siblings in creation order.
void CollectPostOrderLocked(Window& window, std::vector<HWND>& post_order) {
  // For a window P with children A and B, where A has a child C, this gives C, A, B, P, while the
  // parents-first walk gives P, A, C, B.
  for (HWND child : window.children) {
    if (Window* record = FindWindowLocked(child)) CollectPostOrderLocked(*record, post_order);
  }
  post_order.push_back(window.hwnd);
}

void FreeOne(HWND hwnd) {
  std::vector<std::shared_ptr<void>> keep;
  DispatcherLock lock = LockDispatcher();
  // A handle that is no longer in the table is skipped.
  if (Window* record = FindWindowLocked(hwnd)) FreeWindowLocked(*record, keep);
  lock.unlock();
  // The extension and surface go here, outside the lock.
}

// Runs the destruction of a window the caller may destroy.
void DestroyTree(HWND hwnd, DestroyMessages messages) {
  // Handles are gathered first and used later, because the destruction below sends messages and
  // takes the lock itself.
  std::vector<HWND> owned;
  std::vector<HWND> pre_order;
  std::vector<HWND> post_order;
  {
    DispatcherLock lock = LockDispatcher();
    Window* window = FindWindowLocked(hwnd);
    if (window == nullptr) return;
    for (Window* other : AllWindowsLocked()) {
      if (other->owner == hwnd && other->state != WindowState::Destroying) owned.push_back(other->hwnd);
    }
  }
  // Owned windows (a status window's dialogs) go first, as on the original.
  for (HWND other : owned) DestroyWindow(other);
  {
    DispatcherLock lock = LockDispatcher();
    // Looked up again: the procedures of the owned windows ran without the lock and may have
    // changed or ended this one.
    Window* window = FindWindowLocked(hwnd);
    if (window == nullptr) return;
    CollectSubtreeLocked(*window, pre_order);
    CollectPostOrderLocked(*window, post_order);
    // The whole subtree is marked before the first message goes out, so a procedure that calls
    // DestroyWindow on one of these windows gets TRUE at once and starts no second teardown.
    for (HWND each : pre_order) {
      if (Window* record = FindWindowLocked(each)) {
        record->state = WindowState::Destroying;
        record->style &= ~WS_VISIBLE;
      }
    }
  }
  // A window that refused WM_NCCREATE was never sent WM_CREATE, so it gets no WM_DESTROY to match.
  if (messages == DestroyMessages::DestroyAndNcDestroy) {
    for (HWND each : pre_order) SendMessageA(each, WM_DESTROY, 0, 0);
  }
  // Each record outlives its own WM_NCDESTROY, and a child is freed while its parent's record
  // still exists.
  for (HWND each : post_order) {
    SendMessageA(each, WM_NCDESTROY, 0, 0);
    FreeOne(each);
  }
}

}  // namespace

namespace winplat {

// Sends no messages. The caller holds the lock and must keep `dropped` until after releasing it,
// since it holds what the freed windows let go.
void DropThreadWindowsLocked(DWORD thread_id, DroppedWindowState& dropped) {
  for (Window* window : AllWindowsLocked()) {
    if (window->thread_id == thread_id) FreeWindowLocked(*window, dropped.keep_until_unlocked);
  }
}

}  // namespace winplat

extern "C" {

HWND CreateWindowExA(DWORD ex_style, LPCSTR class_name, LPCSTR window_name, DWORD style, int x, int y,
                     int width, int height, HWND parent, HMENU menu, HINSTANCE instance, LPVOID param) {
  std::shared_ptr<MessageQueue> queue = CurrentQueue();
  const DWORD thread_id = queue->ThreadId();
  const bool child = (style & WS_CHILD) != 0;
  // The default in x overrides y as well: CW_USEDEFAULT with y = 50 gives 0, 0. Width governs
  // height in the same way.
  if (x == CW_USEDEFAULT) x = y = 0;
  if (width == CW_USEDEFAULT) width = height = 0;
  // Negative sizes become zero, so the stored rectangle has no right edge left of its left edge.
  width = std::max(width, 0);
  height = std::max(height, 0);

  DWORD error = ERROR_SUCCESS;
  HWND hwnd = nullptr;
  {
    DispatcherLock lock = LockDispatcher();
    std::shared_ptr<WindowClass> window_class = FindClassLocked(class_name, instance, true);
    Window* parent_record = parent != nullptr ? FindWindowLocked(parent) : nullptr;
    if (!window_class) {
      error = ERROR_CLASS_DOES_NOT_EXIST;
    } else if (child && parent == nullptr) {
      error = ERROR_TLW_WITH_WSCHILD;
    } else if (parent != nullptr && (parent_record == nullptr || parent_record->state == WindowState::Destroying)) {
      // Past this check a child has a parent record, which the next condition relies on.
      error = ERROR_INVALID_WINDOW_HANDLE;
    } else if (child && parent_record->thread_id != thread_id) {
      // Children share their parent's thread: its procedures and ours would
      // otherwise run on two threads against one window tree.
      error = ERROR_WINDOW_OF_OTHER_THREAD;
    } else {
      auto record = std::make_unique<Window>();
      record->window_class = window_class;
      // Kept hidden until creation succeeds. If the bit were stored now, the ShowWindow at the end
      // would see no change and send no WM_SHOWWINDOW.
      record->style = style & ~WS_VISIBLE;
      record->ex_style = ex_style;
      record->rect = RECT{x, y, x + width, y + height};
      record->thread_id = thread_id;
      record->instance = instance;
      record->proc = window_class->proc;
      record->extra.assign(static_cast<std::size_t>(window_class->window_extra), 0);
      if (child) {
        record->parent = parent;
        // For a child the menu argument carries its numeric id.
        record->id = static_cast<LONG_PTR>(reinterpret_cast<std::uintptr_t>(menu));
      } else if (parent_record != nullptr) {
        // Ownership goes to a top-level window: a dialog created with a button as parent is owned
        // by the window that contains the button.
        record->owner = TopLevelOfLocked(*parent_record)->hwnd;
      }
      Window* stored = AllocateWindowLocked(std::move(record));
      if (stored == nullptr) {
        error = ERROR_NOT_ENOUGH_MEMORY;
      } else {
        ++window_class->window_count;
        if (child) parent_record->children.push_back(stored->hwnd);
        hwnd = stored->hwnd;
      }
    }
  }
  if (hwnd == nullptr) {
    SetLastError(error);
    return nullptr;
  }

  // The structure lists height before width and y before x, and carries the requested style,
  // WS_VISIBLE included.
  CREATESTRUCTA create{param,  instance, menu,          parent,     height,  width,
                       y,      x,        static_cast<LONG>(style), window_name, class_name, ex_style};
  if (!SendMessageA(hwnd, WM_NCCREATE, 0, reinterpret_cast<LPARAM>(&create))) {
    DestroyTree(hwnd, DestroyMessages::NcDestroyOnly);
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return nullptr;
  }
  if (!IsWindow(hwnd)) return nullptr;  // destroyed by its own WM_NCCREATE
  if (SendMessageA(hwnd, WM_CREATE, 0, reinterpret_cast<LPARAM>(&create)) == -1) {
    DestroyTree(hwnd, DestroyMessages::DestroyAndNcDestroy);
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return nullptr;
  }
  {
    DispatcherLock lock = LockDispatcher();
    Window* record = FindWindowLocked(hwnd);
    // WM_CREATE may have succeeded and still destroyed the window.
    if (record == nullptr || record->state == WindowState::Destroying) return nullptr;
    record->state = WindowState::Alive;
  }
  if ((style & WS_VISIBLE) != 0) ShowWindow(hwnd, SW_SHOW);
  return hwnd;
}

BOOL DestroyWindow(HWND window) {
  {
    DispatcherLock lock = LockDispatcher();
    Window* record = LookupWindowLocked(window);
    if (record == nullptr) return FALSE;
    if (record->thread_id != CurrentThreadId()) {
      lock.unlock();
      SetLastError(ERROR_ACCESS_DENIED);
      return FALSE;
    }
    if (record->state == WindowState::Destroying) return TRUE;
  }
  DestroyTree(window, DestroyMessages::DestroyAndNcDestroy);
  return TRUE;
}

}  // extern "C"
