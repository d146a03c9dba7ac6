// WindowBase: an object that owns one window of the private class and receives its messages.
#pragma once

#include <winplat/msg.h>
#include <winplat/types.h>
#include <winplat/window.h>

#include <atomic>

namespace recvdev {

// The class every hidden window of the device module belongs to. It is
// registered (with the running program's module handle) when the first
// WindowBase object (dialogs included) is constructed, and unregistered
// when the last one is destroyed.
inline constexpr char kWindowClassName[] = "CVWND00000";

// An object exists before and after its window: constructed (no window) ->
// created (bound) -> destroyed (no window, may be created again) -> deleted.
// Binding stores the object's address in the window's GWLP_USERDATA (a
// pointer-sized slot: addresses do not fit 32 bits here) and the window in
// the object; it is refused when the object already has a window.
//
// Threads: everything runs on the thread that created the window, except
// Post (and Handle), which any thread may call.
class WindowBase {
 public:
  WindowBase();
  // Destroys a bound window. Runs WindowBase's own handlers, not a derived
  // class's: a derived class that must see its window's last messages
  // closes it in its own destructor.
  virtual ~WindowBase();
  WindowBase(const WindowBase&) = delete;
  WindowBase& operator=(const WindowBase&) = delete;

  // A hidden top-level window of the class, named after it, style
  // WS_OVERLAPPEDWINDOW, at 0,0 with size 0 x 0, no parent or menu, with
  // this object as creation parameter. True when a window is bound to the
  // object; a window made while the object already had one is destroyed
  // again and gives false.
  virtual bool Create();
  // Destroys the bound window through Destroy and returns true; false (and
  // nothing done) when no window is bound.
  virtual bool Close();
  // DestroyWindow's result, or 0 when no window is bound.
  virtual BOOL Destroy();
  virtual BOOL BringToTop();
  virtual BOOL Show(int show_command);
  // PostMessageA to the own window; FALSE (ERROR_INVALID_WINDOW_HANDLE)
  // when none is bound, rather than a message to the calling thread.
  virtual BOOL Post(UINT message, WPARAM wparam, LPARAM lparam);
  // Every message of the bound window; the base gives DefWindowProcA.
  virtual LRESULT OnMessage(UINT message, WPARAM wparam, LPARAM lparam);

  // Conveniences on the own window.
  HWND Handle() const { return m_window.load(); }
  HWND Item(int id) const;
  BOOL SetItemText(int id, const char* text) const;
  LRESULT SendItemMessage(int id, UINT message, WPARAM wparam, LPARAM lparam) const;
  UINT_PTR StartTimer(UINT_PTR id, UINT elapse_ms) const;
  BOOL StopTimer(UINT_PTR id) const;
  BOOL InvalidateAll(BOOL erase) const;
  // The child at a point of the client area (ChildWindowFromPoint).
  HWND ChildAt(POINT point) const;
  BOOL GetRect(RECT& rect) const;
  BOOL Update() const;

  // Places the window's top-left corner at (screen width / 2 - width / 2,
  // screen height / 2 - height / 2), each half an integer division, keeping
  // its size and activation, then updates it.
  void CenterOnScreen();

  // The procedure of the class.
  static LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam);

  // Live objects, for tests.
  static DWORD LiveCount();

 protected:
  // False when `window` is null or the object already has a window.
  bool Bind(HWND window);
  void Unbind();
  // The object bound to `window`, or null.
  static WindowBase* FromWindow(HWND window);

 private:
  std::atomic<HWND> m_window{nullptr};
};

}  // namespace recvdev
