// The window core's records (classes and windows) and the internal API that dialogs and controls build on.
#pragma once

#include "sync/waitable.h"

#include <winplat/desktop.h>
#include <winplat/window.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace winplat::gdi {
class Surface;
}

namespace winplat {

// Every record below is guarded by the dispatcher lock (LockDispatcher in
// sync/waitable.h), which also guards the message queues: one lock keeps a
// window's owner thread, its update region and its queue's paint state
// consistent. Never call a window procedure, the host or another area's
// blocking function while holding it.

struct WindowClass {
  std::string name;
  ATOM atom = 0;
  HINSTANCE instance = nullptr;
  UINT style = 0;
  WNDPROC proc = nullptr;
  int class_extra = 0;
  int window_extra = 0;
  HICON icon = nullptr;
  HCURSOR cursor = nullptr;
  HBRUSH background = nullptr;
  std::string menu_name;
  // Live windows of the class; UnregisterClassA refuses while not 0.
  int window_count = 0;
};

// Per-window state that another part of the layer keeps for its own
// windows (a control's model, a dialog's data). Owned by the window and
// destroyed after WM_NCDESTROY, outside the lock. Touched only by the
// window's own thread, so it needs no lock of its own.
class WindowExtension {
 public:
  virtual ~WindowExtension() = default;
};

enum class WindowState { Creating, Alive, Destroying };

// What a control shows beyond its record, copied from its model by its own
// thread after each message it handles, so that the desktop snapshot can
// read it under the lock while that thread is busy.
struct ControlMirror {
  ControlKind kind = ControlKind::Other;
  int check = 0;
  std::vector<std::string> items;
  int selection = -1;
  int min = 0;
  int max = 0;
  int position = 0;
  bool operator==(const ControlMirror&) const = default;
};

struct Window {
  HWND hwnd = nullptr;
  std::uint64_t sequence = 0;  // creation order across the process
  std::shared_ptr<WindowClass> window_class;
  DWORD style = 0;
  DWORD ex_style = 0;
  // Position in the parent's client coordinates (child windows) or on the
  // screen (all others); right and bottom exclusive.
  RECT rect{};
  std::string text;
  HWND parent = nullptr;  // WS_CHILD windows only
  HWND owner = nullptr;   // windows that are not children
  LONG_PTR id = 0;        // GWL_ID: a child's control id
  DWORD thread_id = 0;
  HINSTANCE instance = nullptr;
  LONG_PTR user_data = 0;
  WNDPROC proc = nullptr;
  std::vector<BYTE> extra;
  std::vector<HWND> children;  // creation order
  WindowState state = WindowState::Creating;
  // Update region as one bounding rectangle, client coordinates.
  bool needs_paint = false;
  bool erase_pending = false;
  RECT update{};
  // Top-level windows own the pixels their children draw on too; created
  // when a DC is first asked for.
  std::shared_ptr<gdi::Surface> surface;
  std::unique_ptr<WindowExtension> extension;
  ControlMirror mirror;
  // Bumped each time something drawn on the window is handed back
  // (EndPaint, ReleaseDC): the desktop's images of it are stale.
  std::uint64_t painted = 0;
};

// The window of a handle, or null (the last error is not touched). The
// caller holds the dispatcher lock; the pointer is valid while it does.
Window* FindWindowLocked(HWND hwnd);

// The same, setting ERROR_INVALID_WINDOW_HANDLE when there is none.
Window* LookupWindowLocked(HWND hwnd);

// A window's children in creation order (empty for a bad handle).
std::vector<HWND> ChildWindows(HWND parent);

// The first child of `parent` whose id is `id`, or null.
HWND FindChildById(HWND parent, LONG_PTR id);

// The top-level windows (neither children nor destroyed) owned by a
// thread, in creation order; every thread's with thread_id 0.
std::vector<HWND> TopLevelWindows(DWORD thread_id);

// Attaches or fetches a window's extension (owning thread only). Attaching
// replaces an earlier one. Null for a bad window or none attached.
bool SetWindowExtension(HWND hwnd, std::unique_ptr<WindowExtension> extension);
WindowExtension* GetWindowExtension(HWND hwnd);

template <class T>
T* GetWindowExtensionAs(HWND hwnd) {
  return dynamic_cast<T*>(GetWindowExtension(hwnd));
}

// The window's rectangle in the coordinates of its top-level window's
// pixels (origin at the top-level window's top-left corner) and that
// top-level window. False for a bad window.
bool WindowRectInTopLevel(HWND hwnd, RECT& rect, HWND& top_level);

// The top-level window's pixels, made (sized to the window, filled with the
// class background or white) on first use. Null for a bad window.
std::shared_ptr<gdi::Surface> TopLevelSurface(HWND top_level);

// Counts a change a user could see (see DesktopChangeCount) and tells the
// listener. Callable with or without the dispatcher lock.
void NoteDesktopChange();

// Counts a drawing finished on `hwnd` (its `painted` and a desktop
// change). Takes the dispatcher lock.
void NotePainted(HWND hwnd);

// Stores a control's mirror; counts a change when it differs. Takes the
// dispatcher lock.
void StoreControlMirror(HWND hwnd, ControlMirror mirror);

// Carries out a desktop user's input that PostDesktopInput posted, on the
// window's thread; false (nothing done) for any other message.
bool RunDesktopInput(const MSG& msg, const std::shared_ptr<void>& hold);

// Posts WM_POWERBROADCAST (event, data) to every top-level window of
// `thread_id` (every thread's with 0). The broadcast is posted, not sent, so
// an answer to a suspend query is not collected: the host treats queries as
// granted. Each message keeps a copy of `hold` until it has been handled
// (see PostedMessage in msg/queue.h). Returns the number of windows posted to.
std::size_t PostPowerBroadcast(DWORD thread_id, WPARAM event, LPARAM data, const std::shared_ptr<void>& hold = nullptr);

}  // namespace winplat
