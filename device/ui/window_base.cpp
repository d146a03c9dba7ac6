// WindowBase: the private window class, binding windows to objects, and the class's window procedure.
#include "ui/window_base.h"

#include <winplat/base.h>
#include <winplat/dialog.h>
#include <winplat/module.h>

#include <mutex>

namespace recvdev {

namespace {

// The live-object count and the class registration change together, from
// any thread that makes or deletes a window object (the worker makes one).
struct ClassRegistration {
  // Held across the registration calls as well as the count, so that no thread sees a count above
  // zero before registration has been tried.
  std::mutex mutex;
  DWORD live_count = 0;

  // A local static is made on first use, and the language makes that safe when several threads
  // arrive at once.
  static ClassRegistration& Instance() {
    static ClassRegistration instance;
    return instance;
  }
};

void RegisterWindowClass() {
  WNDCLASSA wc{};
  wc.style = CS_HREDRAW | CS_VREDRAW;
  wc.lpfnWndProc = WindowBase::WindowProc;
  wc.cbClsExtra = 0;
  wc.cbWndExtra = 4;
  // The same module handle is used to create windows and to unregister, because the class is
  // looked up by name and module together.
  wc.hInstance = GetModuleHandleA(nullptr);
  wc.lpszClassName = kWindowClassName;
  // A failure is not reported: Create then fails.
  RegisterClassA(&wc);
}

}  // namespace

WindowBase::WindowBase() {
  ClassRegistration& registration = ClassRegistration::Instance();
  std::lock_guard<std::mutex> lock(registration.mutex);
  // With two objects, the count going from 0 to 1 registers the class and from 1 to 2 does not. On
  // the way down only the step from 1 to 0 unregisters it.
  if (registration.live_count == 0) RegisterWindowClass();
  ++registration.live_count;
}

WindowBase::~WindowBase() {
  // The window goes before the count drops, since a class cannot be unregistered while a window of
  // it exists.
  if (HWND window = Handle()) {
    if (!DestroyWindow(window)) {
      // Another thread's window cannot be destroyed from here; at least
      // let its later messages find no object.
      SetWindowLongPtrA(window, GWLP_USERDATA, 0);
      m_window.store(nullptr);
    }
  }
  ClassRegistration& registration = ClassRegistration::Instance();
  std::lock_guard<std::mutex> lock(registration.mutex);
  if (--registration.live_count == 0) UnregisterClassA(kWindowClassName, GetModuleHandleA(nullptr));
}

DWORD WindowBase::LiveCount() {
  ClassRegistration& registration = ClassRegistration::Instance();
  std::lock_guard<std::mutex> lock(registration.mutex);
  return registration.live_count;
}

bool WindowBase::Bind(HWND window) {
  if (!window || Handle()) return false;
  // Stored before the window's slot is filled, so that once WindowProc can find the object, its
  // Handle is already valid.
  m_window.store(window);
  SetWindowLongPtrA(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
  return true;
}

// Clears both directions of the link, so that neither the window nor the object keeps a stale
// reference to the other.
void WindowBase::Unbind() {
  if (HWND window = Handle()) SetWindowLongPtrA(window, GWLP_USERDATA, 0);
  m_window.store(nullptr);
}

WindowBase* WindowBase::FromWindow(HWND window) {
  return reinterpret_cast<WindowBase*>(GetWindowLongPtrA(window, GWLP_USERDATA));
}

LRESULT CALLBACK WindowBase::WindowProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  // The creation parameter is the object passed by Create. Messages that come before this one find
  // an empty slot and get the default handling. If Bind refuses, the slot stays empty and Create
  // notices.
  if (message == WM_NCCREATE) {
    const auto* create = reinterpret_cast<const CREATESTRUCTA*>(lparam);
    if (auto* object = static_cast<WindowBase*>(create ? create->lpCreateParams : nullptr)) object->Bind(window);
  }
  WindowBase* object = FromWindow(window);
  if (!object) return DefWindowProcA(window, message, wparam, lparam);
  const LRESULT result = object->OnMessage(message, wparam, lparam);
  // This is the last message of a window, and the link is cut only after the handler has run, so
  // the handler can still use Handle. The object is used here after OnMessage returns, so a
  // handler must not delete it during this message.
  if (message == WM_NCDESTROY) object->Unbind();
  return result;
}

bool WindowBase::Create() {
  // Binding happens inside this call, through WM_NCCREATE, so Handle is already set when it
  // returns.
  HWND window = CreateWindowExA(0, kWindowClassName, kWindowClassName, WS_OVERLAPPEDWINDOW, 0, 0, 0, 0, nullptr,
                                nullptr, GetModuleHandleA(nullptr), this);
  if (!window) return false;
  if (Handle() != window) {
    // The object already had a window: this one would belong to nobody.
    DestroyWindow(window);
    return false;
  }
  return true;
}

bool WindowBase::Close() {
  if (!Handle()) return false;
  Destroy();
  return true;
}

BOOL WindowBase::Destroy() {
  HWND window = Handle();
  // The handle is not cleared here: DestroyWindow sends WM_NCDESTROY, and WindowProc then unbinds.
  return window ? DestroyWindow(window) : 0;
}

BOOL WindowBase::BringToTop() { return BringWindowToTop(Handle()); }

BOOL WindowBase::Show(int show_command) { return ShowWindow(Handle(), show_command); }

BOOL WindowBase::Post(UINT message, WPARAM wparam, LPARAM lparam) {
  // Read once, so that the test and the post use the same value even if the window is unbound
  // meanwhile by its own thread.
  HWND window = Handle();
  if (!window) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  return PostMessageA(window, message, wparam, lparam);
}

LRESULT WindowBase::OnMessage(UINT message, WPARAM wparam, LPARAM lparam) {
  return DefWindowProcA(Handle(), message, wparam, lparam);
}

HWND WindowBase::Item(int id) const { return GetDlgItem(Handle(), id); }

BOOL WindowBase::SetItemText(int id, const char* text) const { return SetDlgItemTextA(Handle(), id, text); }

LRESULT WindowBase::SendItemMessage(int id, UINT message, WPARAM wparam, LPARAM lparam) const {
  return SendDlgItemMessageA(Handle(), id, message, wparam, lparam);
}

UINT_PTR WindowBase::StartTimer(UINT_PTR id, UINT elapse_ms) const {
  // With no callback given, ticks arrive in OnMessage as WM_TIMER with the id in wParam.
  return SetTimer(Handle(), id, elapse_ms, nullptr);
}

BOOL WindowBase::StopTimer(UINT_PTR id) const { return KillTimer(Handle(), id); }

BOOL WindowBase::InvalidateAll(BOOL erase) const { return InvalidateRect(Handle(), nullptr, erase); }

HWND WindowBase::ChildAt(POINT point) const { return ChildWindowFromPoint(Handle(), point); }

BOOL WindowBase::GetRect(RECT& rect) const { return GetWindowRect(Handle(), &rect); }

BOOL WindowBase::Update() const { return UpdateWindow(Handle()); }

void WindowBase::CenterOnScreen() {
  RECT rect{};
  if (!GetRect(rect)) return;
  const int width = rect.right - rect.left;
  const int height = rect.bottom - rect.top;
  // On a 1920 x 1080 screen, a window of 401 x 300 goes to x = 960 - 200 = 760 and y = 540 - 150 =
  // 390.
  const int x = GetSystemMetrics(SM_CXSCREEN) / 2 - width / 2;
  const int y = GetSystemMetrics(SM_CYSCREEN) / 2 - height / 2;
  SetWindowPos(Handle(), nullptr, x, y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
  Update();
}

}  // namespace recvdev
