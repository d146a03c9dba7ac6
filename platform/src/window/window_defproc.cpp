// The default window procedure.
#include "window/window_table.h"

#include <winplat/base.h>
#include <winplat/gdi.h>

#include <algorithm>
#include <cstring>

using namespace winplat;

namespace {

// Answers the messages that a window's own procedure passes on, and ties them to the window's
// record: WM_NCCREATE and WM_SETTEXT store the text that WM_GETTEXT and WM_GETTEXTLENGTH read
// back. The record is touched only under the dispatcher lock, while the calls that send messages
// or draw run without it.
constexpr WPARAM kScClose = 0xF060;

void StoreText(HWND hwnd, LPCSTR text) {
  DispatcherLock lock = LockDispatcher();
  if (Window* record = FindWindowLocked(hwnd)) record->text = text != nullptr ? text : "";
  NoteDesktopChange();
}

}  // namespace

extern "C" {

LRESULT DefWindowProcA(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  switch (message) {
    case WM_NCCREATE: {
      const auto* create = reinterpret_cast<const CREATESTRUCTA*>(lparam);
      if (create != nullptr && create->lpszName != nullptr && !IsAtomName(create->lpszName)) {
        StoreText(window, create->lpszName);
      }
      return TRUE;
    }
    case WM_CLOSE:
      DestroyWindow(window);
      return 0;
    case WM_SYSCOMMAND:
      // The low four bits are masked off before the comparison, so 0xF063 also matches. Going
      // through WM_CLOSE lets the window's procedure decline before the default destroys the
      // window.
      if ((wparam & 0xFFF0) == kScClose) SendMessageA(window, WM_CLOSE, 0, 0);
      return 0;
    case WM_PAINT: {
      PAINTSTRUCT paint;
      // BeginPaint clears the update region, so a window that draws nothing still stops being due
      // for WM_PAINT.
      if (BeginPaint(window, &paint) != nullptr) EndPaint(window, &paint);
      return 0;
    }
    case WM_ERASEBKGND: {
      HBRUSH background = nullptr;
      RECT client{};
      {
        DispatcherLock lock = LockDispatcher();
        const Window* record = FindWindowLocked(window);
        if (record == nullptr) return 0;
        background = record->window_class->background;
        client = RECT{0, 0, record->rect.right - record->rect.left, record->rect.bottom - record->rect.top};
      }
      // Zero makes BeginPaint report fErase as TRUE.
      if (background == nullptr) return 0;
      FillRect(reinterpret_cast<HDC>(wparam), &client, background);
      return 1;
    }
    case WM_SETTEXT:
      StoreText(window, reinterpret_cast<LPCSTR>(lparam));
      return TRUE;
    case WM_GETTEXT: {
      auto* buffer = reinterpret_cast<LPSTR>(lparam);
      if (buffer == nullptr || wparam == 0) return 0;
      DispatcherLock lock = LockDispatcher();
      const Window* record = FindWindowLocked(window);
      if (record == nullptr) return 0;
      // wparam counts the terminator: with size 4 and the text "hello", three characters and the
      // zero are written and 3 is returned.
      const std::size_t count = std::min<std::size_t>(record->text.size(), wparam - 1);
      std::memcpy(buffer, record->text.data(), count);
      buffer[count] = '\0';
      return static_cast<LRESULT>(count);
    }
    case WM_GETTEXTLENGTH: {
      DispatcherLock lock = LockDispatcher();
      const Window* record = FindWindowLocked(window);
      return record != nullptr ? static_cast<LRESULT>(record->text.size()) : 0;
    }
    case WM_POWERBROADCAST:
    case WM_QUERYENDSESSION:
      return TRUE;
    default:
      return 0;
  }
}

}  // extern "C"
