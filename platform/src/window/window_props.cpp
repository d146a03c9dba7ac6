// A window's long values, text, visibility, enabled state, geometry, relations and the foreground.
#include "gdi/objects.h"
#include "gdi/surface.h"
#include "sync/thread_state.h"
#include "window/window_table.h"

#include <winplat/base.h>

#include <algorithm>
#include <cstring>
#include <unistd.h>

using namespace winplat;

namespace {

// Reads and changes the properties kept in a window's record. Calls that alter visibility, enabled
// state, geometry or text first check that the caller is on the window's thread, then release the
// dispatcher lock before sending the matching message, because the procedure may call back into
// these functions. Plain queries answer under the lock. The long values go through one reader and
// one writer, which take the width as a parameter so that the 32-bit and pointer-sized entry
// points share their bounds and index rules.
enum class LongWidth { Bits32, Pointer };

// Looks the window up for a change that only its thread may make.
Window* LookupOwnWindowLocked(DispatcherLock& lock, HWND hwnd) {
  Window* record = LookupWindowLocked(hwnd);
  if (record != nullptr && record->thread_id != CurrentThreadId()) {
    // On this path the lock is already released when null comes back, so a caller must return
    // without touching any record.
    lock.unlock();
    SetLastError(ERROR_WINDOW_OF_OTHER_THREAD);
    return nullptr;
  }
  return record;
}

// A non-negative index is a byte offset into the window's extra bytes, a negative one names a
// field. False means that the index does not exist or that the value cannot be given in this
// width.
bool ReadLong(const Window& window, int index, LongWidth width, LONG_PTR& value) {
  if (index >= 0) {
    const std::size_t size = width == LongWidth::Bits32 ? 4 : sizeof(LONG_PTR);
    // The whole value must fit: with 8 extra bytes, a 32-bit read at 4 passes (4 + 4 = 8), but an
    // eight-byte read there fails (12 > 8).
    if (static_cast<std::size_t>(index) + size > window.extra.size()) return false;
    if (width == LongWidth::Bits32) {
      LONG v;
      // Copied bytewise because the offset need not be aligned for the type.
      std::memcpy(&v, window.extra.data() + index, sizeof v);
      value = v;
    } else {
      std::memcpy(&value, window.extra.data() + index, sizeof value);
    }
    return true;
  }
  switch (index) {
    case GWL_USERDATA: value = window.user_data; return true;
    // Going through LONG extends the sign, so a style with its top bit set reads as a negative
    // number in both widths.
    case GWL_STYLE: value = static_cast<LONG>(window.style); return true;
    case GWL_EXSTYLE: value = static_cast<LONG>(window.ex_style); return true;
    case GWL_ID: value = window.id; return true;
    case GWL_HWNDPARENT:
      value = reinterpret_cast<LONG_PTR>(window.parent != nullptr ? window.parent : window.owner);
      // A handle is given in 32 bits only if it is below 0x80000000. A larger one is refused, not
      // cut.
      return width == LongWidth::Pointer || (value >> 31) == 0;
    case GWL_WNDPROC:
      if (width == LongWidth::Bits32) return false;  // an address cut to 32 bits could only crash
      value = reinterpret_cast<LONG_PTR>(window.proc);
      return true;
    case GWL_HINSTANCE:
      if (width == LongWidth::Bits32) return false;
      value = reinterpret_cast<LONG_PTR>(window.instance);
      return true;
    default: return false;
  }
}

bool WriteLong(Window& window, int index, LongWidth width, LONG_PTR value) {
  if (index >= 0) {
    const std::size_t size = width == LongWidth::Bits32 ? 4 : sizeof(LONG_PTR);
    if (static_cast<std::size_t>(index) + size > window.extra.size()) return false;
    if (width == LongWidth::Bits32) {
      const LONG v = static_cast<LONG>(value);
      std::memcpy(window.extra.data() + index, &v, sizeof v);
    } else {
      std::memcpy(window.extra.data() + index, &value, sizeof value);
    }
    return true;
  }
  switch (index) {
    case GWL_USERDATA: window.user_data = value; return true;
    case GWL_STYLE:
      window.style = static_cast<DWORD>(value);
      NoteDesktopChange();
      return true;
    case GWL_EXSTYLE: window.ex_style = static_cast<DWORD>(value); return true;
    case GWL_ID: window.id = value; return true;
    case GWL_WNDPROC:
      if (width == LongWidth::Bits32 || value == 0) return false;
      window.proc = reinterpret_cast<WNDPROC>(value);
      return true;
    default: return false;
  }
}

LONG_PTR GetLong(HWND hwnd, int index, LongWidth width) {
  DispatcherLock lock = LockDispatcher();
  const Window* record = LookupWindowLocked(hwnd);
  // Zero is also a valid stored value. The last error tells the cases apart only if the caller
  // cleared it first, as success leaves it alone.
  if (record == nullptr) return 0;
  LONG_PTR value = 0;
  if (!ReadLong(*record, index, width, value)) {
    lock.unlock();
    SetLastError(ERROR_INVALID_INDEX);
    return 0;
  }
  return value;
}

LONG_PTR SetLong(HWND hwnd, int index, LongWidth width, LONG_PTR value) {
  DispatcherLock lock = LockDispatcher();
  Window* record = LookupWindowLocked(hwnd);
  if (record == nullptr) return 0;
  LONG_PTR previous = 0;
  // The read comes first and supplies the result; if it fails, nothing is written. Both happen
  // under one hold of the lock, so no other change falls between the old value and the new.
  if (!ReadLong(*record, index, width, previous) || !WriteLong(*record, index, width, value)) {
    lock.unlock();
    SetLastError(ERROR_INVALID_INDEX);
    return 0;
  }
  return previous;
}

// Every command but SW_HIDE counts as showing; sizes and activation are not told apart.
bool ShowCommandShows(int command) { return command != SW_HIDE; }

}  // namespace

extern "C" {

// User data or an id stored through the pointer-sized call is cut to its low 32 bits here.
LONG GetWindowLongA(HWND window, int index) { return static_cast<LONG>(GetLong(window, index, LongWidth::Bits32)); }

LONG SetWindowLongA(HWND window, int index, LONG value) {
  return static_cast<LONG>(SetLong(window, index, LongWidth::Bits32, value));
}

LONG_PTR GetWindowLongPtrA(HWND window, int index) { return GetLong(window, index, LongWidth::Pointer); }

LONG_PTR SetWindowLongPtrA(HWND window, int index, LONG_PTR value) {
  return SetLong(window, index, LongWidth::Pointer, value);
}

BOOL IsWindow(HWND window) {
  DispatcherLock lock = LockDispatcher();
  // The state is not examined, so a window being destroyed still counts while its record is in the
  // table.
  return FindWindowLocked(window) != nullptr ? TRUE : FALSE;
}

DWORD GetWindowThreadProcessId(HWND window, LPDWORD process_id) {
  DispatcherLock lock = LockDispatcher();
  const Window* record = LookupWindowLocked(window);
  if (record == nullptr) return 0;
  // The table holds windows of this process only, hence the process's own id. For an unknown
  // window the output is left unwritten.
  if (process_id != nullptr) *process_id = static_cast<DWORD>(getpid());
  return record->thread_id;
}

HWND GetParent(HWND window) {
  DispatcherLock lock = LockDispatcher();
  const Window* record = LookupWindowLocked(window);
  if (record == nullptr) return nullptr;
  // A top-level window has no parent, so its owner, possibly null, is returned instead.
  return record->parent != nullptr ? record->parent : record->owner;
}

BOOL IsChild(HWND parent, HWND window) {
  DispatcherLock lock = LockDispatcher();
  const Window* record = FindWindowLocked(window);
  // Follows parent links at any depth but not owners, so an owned dialog is not a child. A window
  // is not its own child either.
  while (record != nullptr && record->parent != nullptr) {
    if (record->parent == parent) return TRUE;
    record = FindWindowLocked(record->parent);
  }
  return FALSE;
}

BOOL ShowWindow(HWND window, int command) {
  bool was_visible = false;
  bool change = false;
  {
    DispatcherLock lock = LockDispatcher();
    Window* record = LookupOwnWindowLocked(lock, window);
    if (record == nullptr) return FALSE;
    was_visible = (record->style & WS_VISIBLE) != 0;
    change = was_visible != ShowCommandShows(command);
  }
  if (change) {
    const bool show = ShowCommandShows(command);
    SendMessageA(window, WM_SHOWWINDOW, show ? TRUE : FALSE, 0);
    {
      DispatcherLock lock = LockDispatcher();
      if (Window* record = FindWindowLocked(window)) {
        if (show) {
          record->style |= WS_VISIBLE;
        } else {
          record->style &= ~WS_VISIBLE;
        }
      }
    }
    NoteDesktopChange();
    // A window that appears has everything to draw.
    if (show) InvalidateRect(window, nullptr, TRUE);
  }
  return was_visible ? TRUE : FALSE;
}

BOOL IsWindowVisible(HWND window) {
  DispatcherLock lock = LockDispatcher();
  const Window* record = FindWindowLocked(window);
  if (record == nullptr) return FALSE;
  while (record != nullptr) {
    // One hidden ancestor is enough: a button with WS_VISIBLE inside a hidden dialog is reported
    // as not visible.
    if ((record->style & WS_VISIBLE) == 0) return FALSE;
    record = FindWindowLocked(record->parent);
  }
  return TRUE;
}

BOOL BringWindowToTop(HWND window) { return SetForegroundWindow(window); }

BOOL SetForegroundWindow(HWND window) {
  DispatcherLock lock = LockDispatcher();
  Window* record = LookupWindowLocked(window);
  if (record == nullptr) return FALSE;
  // A child stands for its top-level window, so the stored foreground handle is that of a
  // top-level window.
  ForegroundWindowLocked() = TopLevelOfLocked(*record)->hwnd;
  return TRUE;
}

HWND GetForegroundWindow() {
  DispatcherLock lock = LockDispatcher();
  return ForegroundWindowLocked();
}

BOOL EnableWindow(HWND window, BOOL enable) {
  bool was_disabled = false;
  {
    DispatcherLock lock = LockDispatcher();
    Window* record = LookupOwnWindowLocked(lock, window);
    if (record == nullptr) return FALSE;
    was_disabled = (record->style & WS_DISABLED) != 0;
    if (was_disabled == !enable) return was_disabled ? TRUE : FALSE;
    if (enable) {
      record->style &= ~WS_DISABLED;
    } else {
      record->style |= WS_DISABLED;
    }
  }
  NoteDesktopChange();
  SendMessageA(window, WM_ENABLE, enable ? TRUE : FALSE, 0);
  return was_disabled ? TRUE : FALSE;
}

BOOL IsWindowEnabled(HWND window) {
  DispatcherLock lock = LockDispatcher();
  const Window* record = FindWindowLocked(window);
  // Looks at the window's own bit only; a disabled parent does not count.
  return record != nullptr && (record->style & WS_DISABLED) == 0 ? TRUE : FALSE;
}

BOOL GetWindowRect(HWND window, LPRECT rect) {
  DispatcherLock lock = LockDispatcher();
  const Window* record = LookupWindowLocked(window);
  if (record == nullptr) return FALSE;
  if (rect == nullptr) {
    lock.unlock();
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // The stored rectangle supplies only the size. With {10, 20, 110, 70} and a screen origin of
  // 300, 200 the result is {300, 200, 400, 250}.
  const POINT origin = ScreenOriginLocked(*record);
  *rect = RECT{origin.x, origin.y, origin.x + (record->rect.right - record->rect.left),
               origin.y + (record->rect.bottom - record->rect.top)};
  return TRUE;
}

// Windows have no frame here, so the client area is the full window size moved to 0, 0.
BOOL GetClientRect(HWND window, LPRECT rect) {
  DispatcherLock lock = LockDispatcher();
  const Window* record = LookupWindowLocked(window);
  if (record == nullptr) return FALSE;
  if (rect == nullptr) {
    lock.unlock();
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  *rect = RECT{0, 0, record->rect.right - record->rect.left, record->rect.bottom - record->rect.top};
  return TRUE;
}

BOOL SetWindowPos(HWND window, HWND, int x, int y, int width, int height, UINT flags) {
  bool moved = false;
  bool sized = false;
  bool redraw = false;
  RECT now{};
  std::shared_ptr<gdi::Surface> surface;
  {
    DispatcherLock lock = LockDispatcher();
    Window* record = LookupOwnWindowLocked(lock, window);
    if (record == nullptr) return FALSE;
    RECT next = record->rect;
    if ((flags & SWP_NOMOVE) == 0) {
      next.right = x + (next.right - next.left);
      next.bottom = y + (next.bottom - next.top);
      next.left = x;
      next.top = y;
    }
    if ((flags & SWP_NOSIZE) == 0) {
      next.right = next.left + std::max(width, 0);
      next.bottom = next.top + std::max(height, 0);
    }
    moved = next.left != record->rect.left || next.top != record->rect.top;
    sized = (next.right - next.left) != (record->rect.right - record->rect.left) ||
            (next.bottom - next.top) != (record->rect.bottom - record->rect.top);
    record->rect = next;
    now = next;
    if (sized) surface = record->surface;
    redraw = sized && (record->window_class->style & (CS_HREDRAW | CS_VREDRAW)) != 0;
  }
  if (surface) {
    // DCs on the window may be drawing on these pixels: the gdi lock guards them.
    std::lock_guard<std::mutex> pixels(gdi::GdiLock());
    surface->Resize(now.right - now.left, now.bottom - now.top, 0x00FFFFFFu);
  }
  if (moved || sized) NoteDesktopChange();
  if (moved) SendMessageA(window, WM_MOVE, 0, static_cast<LPARAM>(MAKELONG(static_cast<WORD>(now.left), static_cast<WORD>(now.top))));
  if (sized) {
    SendMessageA(window, WM_SIZE, SIZE_RESTORED,
                 static_cast<LPARAM>(MAKELONG(static_cast<WORD>(now.right - now.left), static_cast<WORD>(now.bottom - now.top))));
  }
  if (redraw) InvalidateRect(window, nullptr, TRUE);
  if ((flags & SWP_SHOWWINDOW) != 0) ShowWindow(window, SW_SHOWNA);
  if ((flags & SWP_HIDEWINDOW) != 0) ShowWindow(window, SW_HIDE);
  return TRUE;
}

BOOL MoveWindow(HWND window, int x, int y, int width, int height, BOOL repaint) {
  if (!SetWindowPos(window, nullptr, x, y, width, height, SWP_NOZORDER | SWP_NOACTIVATE)) return FALSE;
  // Asked for even when the position and size did not change.
  if (repaint) InvalidateRect(window, nullptr, TRUE);
  return TRUE;
}

BOOL ClientToScreen(HWND window, LPPOINT point) {
  DispatcherLock lock = LockDispatcher();
  const Window* record = LookupWindowLocked(window);
  if (record == nullptr || point == nullptr) return FALSE;
  const POINT origin = ScreenOriginLocked(*record);
  // With an origin of 300, 200 the client point 5, 7 becomes 305, 207. ScreenToClient subtracts
  // the same origin.
  point->x += origin.x;
  point->y += origin.y;
  return TRUE;
}

BOOL ScreenToClient(HWND window, LPPOINT point) {
  DispatcherLock lock = LockDispatcher();
  const Window* record = LookupWindowLocked(window);
  if (record == nullptr || point == nullptr) return FALSE;
  const POINT origin = ScreenOriginLocked(*record);
  point->x -= origin.x;
  point->y -= origin.y;
  return TRUE;
}

BOOL SetWindowTextA(HWND window, LPCSTR text) {
  {
    DispatcherLock lock = LockDispatcher();
    if (LookupOwnWindowLocked(lock, window) == nullptr) return FALSE;
  }
  // Sent as a message so that the window's procedure can handle or refuse the text; DefWindowProcA
  // does the storing.
  return SendMessageA(window, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text != nullptr ? text : "")) ? TRUE : FALSE;
}

int GetWindowTextA(HWND window, LPSTR buffer, int size) {
  if (buffer == nullptr || size <= 0) return 0;
  // Leaves a valid empty string for the paths that fail.
  buffer[0] = '\0';
  {
    DispatcherLock lock = LockDispatcher();
    const Window* record = LookupWindowLocked(window);
    if (record == nullptr) return 0;
    // From another thread the stored text is copied directly, so the window's procedure does not
    // run. On its own thread WM_GETTEXT lets the procedure supply a different text.
    if (record->thread_id != CurrentThreadId()) {
      const std::size_t count = std::min<std::size_t>(record->text.size(), static_cast<std::size_t>(size - 1));
      std::memcpy(buffer, record->text.data(), count);
      buffer[count] = '\0';
      return static_cast<int>(count);
    }
  }
  return static_cast<int>(SendMessageA(window, WM_GETTEXT, static_cast<WPARAM>(size), reinterpret_cast<LPARAM>(buffer)));
}

int GetWindowTextLengthA(HWND window) {
  {
    DispatcherLock lock = LockDispatcher();
    const Window* record = LookupWindowLocked(window);
    if (record == nullptr) return 0;
    if (record->thread_id != CurrentThreadId()) return static_cast<int>(record->text.size());
  }
  // The default answer leaves out the terminator, so a buffer for GetWindowTextA needs one more
  // byte.
  return static_cast<int>(SendMessageA(window, WM_GETTEXTLENGTH, 0, 0));
}

}  // extern "C"
