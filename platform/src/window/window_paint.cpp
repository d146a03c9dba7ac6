// Update regions and window DCs: InvalidateRect, ValidateRect, UpdateWindow, BeginPaint, EndPaint, GetDC, ReleaseDC.
#include "gdi/window_dc.h"
#include "msg/queue.h"
#include "sync/thread_state.h"
#include "window/window_table.h"

#include <winplat/base.h>
#include <winplat/gdi.h>

#include <algorithm>

using namespace winplat;

namespace {

RECT ClientRectOf(const Window& window) {
  return RECT{0, 0, window.rect.right - window.rect.left, window.rect.bottom - window.rect.top};
}

bool IsEmpty(const RECT& r) { return r.right <= r.left || r.bottom <= r.top; }

RECT Intersect(const RECT& a, const RECT& b) {
  return RECT{std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right), std::min(a.bottom, b.bottom)};
}

RECT Union(const RECT& a, const RECT& b) {
  return RECT{std::min(a.left, b.left), std::min(a.top, b.top), std::max(a.right, b.right), std::max(a.bottom, b.bottom)};
}

RECT Offset(const RECT& r, LONG dx, LONG dy) { return RECT{r.left + dx, r.top + dy, r.right + dx, r.bottom + dy}; }

void MarkValidLocked(Window& window) {
  window.needs_paint = false;
  window.erase_pending = false;
  window.update = RECT{};
  if (MessageQueue* queue = FindQueueLocked(window.thread_id)) queue->RemovePaintLocked(window.hwnd);
}

// Adds `area` (client coordinates) to the window's update region and, where
// the window does not clip its children, to the children it overlaps: they
// share the window's pixels and must draw again on top.
void InvalidateLocked(Window& window, const RECT& area, bool erase) {
  const RECT part = Intersect(area, ClientRectOf(window));
  if (IsEmpty(part)) return;
  window.update = window.needs_paint ? Union(window.update, part) : part;
  window.needs_paint = true;
  window.erase_pending = window.erase_pending || erase;
  if (MessageQueue* queue = FindQueueLocked(window.thread_id)) queue->AddPaintLocked(window.hwnd);
  if ((window.style & WS_CLIPCHILDREN) != 0) return;
  for (HWND child : window.children) {
    Window* record = FindWindowLocked(child);
    if (record == nullptr) continue;
    InvalidateLocked(*record, Offset(part, -record->rect.left, -record->rect.top), erase);
  }
}

// A DC on the pixels of the window's top-level window, with the window's
// client origin and a clip of `clip_client` (client coordinates).
HDC MakeWindowDC(HWND hwnd, const RECT* clip_client) {
  RECT in_top{};
  HWND top = nullptr;
  if (!WindowRectInTopLevel(hwnd, in_top, top)) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return nullptr;
  }
  std::shared_ptr<gdi::Surface> surface = TopLevelSurface(top);
  if (!surface) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return nullptr;
  }
  RECT clip = in_top;
  if (clip_client != nullptr) clip = Intersect(clip, Offset(*clip_client, in_top.left, in_top.top));
  return gdi::CreateSurfaceDC(std::move(surface), POINT{in_top.left, in_top.top}, clip);
}

// What a DC of the screen draws on: nothing visible, but callers make
// compatible DCs and bitmaps from it.
std::shared_ptr<gdi::Surface> ScreenSurface() {
  static auto* surface = new std::shared_ptr<gdi::Surface>(std::make_shared<gdi::Surface>(1, 1, gdi::PixelFormat::Color));
  return *surface;
}

}  // namespace

extern "C" {

BOOL InvalidateRect(HWND window, const RECT* rect, BOOL erase) {
  DispatcherLock lock = LockDispatcher();
  Window* record = LookupWindowLocked(window);
  if (record == nullptr) return FALSE;
  InvalidateLocked(*record, rect != nullptr ? *rect : ClientRectOf(*record), erase != FALSE);
  return TRUE;
}

BOOL ValidateRect(HWND window, const RECT* rect) {
  DispatcherLock lock = LockDispatcher();
  Window* record = LookupWindowLocked(window);
  if (record == nullptr) return FALSE;
  if (!record->needs_paint) return TRUE;
  // The region is one rectangle: only a rectangle covering it all empties it.
  if (rect == nullptr) {
    MarkValidLocked(*record);
  } else {
    const RECT covered = Intersect(*rect, record->update);
    if (covered.left == record->update.left && covered.top == record->update.top &&
        covered.right == record->update.right && covered.bottom == record->update.bottom) {
      MarkValidLocked(*record);
    }
  }
  return TRUE;
}

BOOL GetUpdateRect(HWND window, LPRECT rect, BOOL) {
  DispatcherLock lock = LockDispatcher();
  const Window* record = LookupWindowLocked(window);
  if (record == nullptr) return FALSE;
  if (rect != nullptr) *rect = record->needs_paint ? record->update : RECT{};
  return record->needs_paint ? TRUE : FALSE;
}

BOOL UpdateWindow(HWND window) {
  std::vector<HWND> order;
  {
    DispatcherLock lock = LockDispatcher();
    Window* record = LookupWindowLocked(window);
    if (record == nullptr) return FALSE;
    if (record->thread_id != CurrentThreadId()) {
      lock.unlock();
      SetLastError(ERROR_WINDOW_OF_OTHER_THREAD);
      return FALSE;
    }
    std::vector<Window*> stack{record};
    while (!stack.empty()) {
      Window* each = stack.back();
      stack.pop_back();
      order.push_back(each->hwnd);
      for (auto it = each->children.rbegin(); it != each->children.rend(); ++it) {
        if (Window* child = FindWindowLocked(*it)) stack.push_back(child);
      }
    }
  }
  // Parents first, so that children draw over them.
  for (HWND each : order) {
    RECT ignored;
    if (GetUpdateRect(each, &ignored, FALSE)) SendMessageA(each, WM_PAINT, 0, 0);
  }
  return TRUE;
}

HDC BeginPaint(HWND window, LPPAINTSTRUCT paint) {
  if (paint == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  RECT update{};
  bool erase = false;
  {
    DispatcherLock lock = LockDispatcher();
    Window* record = LookupWindowLocked(window);
    if (record == nullptr) return nullptr;
    if (record->needs_paint) update = record->update;
    erase = record->erase_pending;
    MarkValidLocked(*record);
  }
  HDC dc = MakeWindowDC(window, &update);
  if (dc == nullptr) return nullptr;
  *paint = PAINTSTRUCT{};
  paint->hdc = dc;
  paint->rcPaint = update;
  // fErase tells the procedure that the background is still to be erased.
  paint->fErase = (erase && SendMessageA(window, WM_ERASEBKGND, reinterpret_cast<WPARAM>(dc), 0) == 0) ? TRUE : FALSE;
  return dc;
}

BOOL EndPaint(HWND window, const PAINTSTRUCT* paint) {
  if (paint == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // What was drawn is now there to see.
  if (gdi::ReleaseSurfaceDC(paint->hdc)) NotePainted(window);
  return TRUE;
}

HDC GetDC(HWND window) {
  if (window == nullptr) {
    return gdi::CreateSurfaceDC(ScreenSurface(), POINT{0, 0}, RECT{0, 0, 1, 1});
  }
  return MakeWindowDC(window, nullptr);
}

int ReleaseDC(HWND window, HDC dc) {
  if (!gdi::ReleaseSurfaceDC(dc)) return 0;
  NotePainted(window);
  return 1;
}

}  // extern "C"
