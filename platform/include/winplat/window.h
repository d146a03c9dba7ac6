// Window classes, windows, their long values, geometry, visibility, painting state and screen metrics.
#pragma once

#include <winplat/msg.h>
#include <winplat/types.h>

// Everything declared from here on is exported from libwinplat.so (the rest is hidden).
#pragma GCC visibility push(default)

extern "C" {

// Class styles.
inline constexpr UINT CS_VREDRAW = 0x0001;
inline constexpr UINT CS_HREDRAW = 0x0002;
inline constexpr UINT CS_DBLCLKS = 0x0008;
inline constexpr UINT CS_OWNDC = 0x0020;
inline constexpr UINT CS_PARENTDC = 0x0080;
inline constexpr UINT CS_SAVEBITS = 0x0800;
// Found by CreateWindowExA whatever module handle the caller passes (the
// control classes are registered this way).
inline constexpr UINT CS_GLOBALCLASS = 0x4000;

// Window styles.
inline constexpr DWORD WS_OVERLAPPED = 0x00000000;
inline constexpr DWORD WS_POPUP = 0x80000000;
inline constexpr DWORD WS_CHILD = 0x40000000;
inline constexpr DWORD WS_MINIMIZE = 0x20000000;
inline constexpr DWORD WS_VISIBLE = 0x10000000;
inline constexpr DWORD WS_DISABLED = 0x08000000;
inline constexpr DWORD WS_CLIPSIBLINGS = 0x04000000;
inline constexpr DWORD WS_CLIPCHILDREN = 0x02000000;
inline constexpr DWORD WS_MAXIMIZE = 0x01000000;
inline constexpr DWORD WS_CAPTION = 0x00C00000;
inline constexpr DWORD WS_BORDER = 0x00800000;
inline constexpr DWORD WS_DLGFRAME = 0x00400000;
inline constexpr DWORD WS_VSCROLL = 0x00200000;
inline constexpr DWORD WS_HSCROLL = 0x00100000;
inline constexpr DWORD WS_SYSMENU = 0x00080000;
inline constexpr DWORD WS_THICKFRAME = 0x00040000;
inline constexpr DWORD WS_GROUP = 0x00020000;
inline constexpr DWORD WS_TABSTOP = 0x00010000;
inline constexpr DWORD WS_MINIMIZEBOX = 0x00020000;
inline constexpr DWORD WS_MAXIMIZEBOX = 0x00010000;
inline constexpr DWORD WS_OVERLAPPEDWINDOW =
    WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_THICKFRAME | WS_MINIMIZEBOX | WS_MAXIMIZEBOX;
inline constexpr DWORD WS_POPUPWINDOW = WS_POPUP | WS_BORDER | WS_SYSMENU;

inline constexpr DWORD WS_EX_DLGMODALFRAME = 0x00000001;
inline constexpr DWORD WS_EX_TOPMOST = 0x00000008;
inline constexpr DWORD WS_EX_TOOLWINDOW = 0x00000080;
inline constexpr DWORD WS_EX_WINDOWEDGE = 0x00000100;
inline constexpr DWORD WS_EX_CLIENTEDGE = 0x00000200;
inline constexpr DWORD WS_EX_CONTROLPARENT = 0x00010000;

// CreateWindowExA's "use the default" position and size.
inline constexpr int CW_USEDEFAULT = static_cast<int>(0x80000000u);

// Long value indexes. GWLP_* are the pointer-sized names of the same slots.
inline constexpr int GWL_WNDPROC = -4;
inline constexpr int GWL_HINSTANCE = -6;
inline constexpr int GWL_HWNDPARENT = -8;
inline constexpr int GWL_ID = -12;
inline constexpr int GWL_STYLE = -16;
inline constexpr int GWL_EXSTYLE = -20;
inline constexpr int GWL_USERDATA = -21;
inline constexpr int GWLP_WNDPROC = GWL_WNDPROC;
inline constexpr int GWLP_HINSTANCE = GWL_HINSTANCE;
inline constexpr int GWLP_HWNDPARENT = GWL_HWNDPARENT;
inline constexpr int GWLP_ID = GWL_ID;
inline constexpr int GWLP_USERDATA = GWL_USERDATA;

// ShowWindow commands.
inline constexpr int SW_HIDE = 0;
inline constexpr int SW_SHOWNORMAL = 1;
inline constexpr int SW_NORMAL = 1;
inline constexpr int SW_SHOWMINIMIZED = 2;
inline constexpr int SW_SHOWMAXIMIZED = 3;
inline constexpr int SW_MAXIMIZE = 3;
inline constexpr int SW_SHOWNOACTIVATE = 4;
inline constexpr int SW_SHOW = 5;
inline constexpr int SW_MINIMIZE = 6;
inline constexpr int SW_SHOWMINNOACTIVE = 7;
inline constexpr int SW_SHOWNA = 8;
inline constexpr int SW_RESTORE = 9;
inline constexpr int SW_SHOWDEFAULT = 10;

// SetWindowPos flags and insert-after values.
inline constexpr UINT SWP_NOSIZE = 0x0001;
inline constexpr UINT SWP_NOMOVE = 0x0002;
inline constexpr UINT SWP_NOZORDER = 0x0004;
inline constexpr UINT SWP_NOREDRAW = 0x0008;
inline constexpr UINT SWP_NOACTIVATE = 0x0010;
inline constexpr UINT SWP_FRAMECHANGED = 0x0020;
inline constexpr UINT SWP_SHOWWINDOW = 0x0040;
inline constexpr UINT SWP_HIDEWINDOW = 0x0080;
inline constexpr UINT SWP_NOOWNERZORDER = 0x0200;
inline const HWND HWND_TOP = nullptr;
inline const HWND HWND_BOTTOM = reinterpret_cast<HWND>(static_cast<std::intptr_t>(1));
inline const HWND HWND_TOPMOST = reinterpret_cast<HWND>(static_cast<std::intptr_t>(-1));
inline const HWND HWND_NOTOPMOST = reinterpret_cast<HWND>(static_cast<std::intptr_t>(-2));
// As the window filter of PeekMessageA / GetMessageA: thread messages only.
inline const HWND HWND_THREAD_MESSAGES = reinterpret_cast<HWND>(static_cast<std::intptr_t>(-1));

// WM_SIZE's wParam.
inline constexpr WPARAM SIZE_RESTORED = 0;
inline constexpr WPARAM SIZE_MINIMIZED = 1;
inline constexpr WPARAM SIZE_MAXIMIZED = 2;

// GetSystemMetrics indexes.
inline constexpr int SM_CXSCREEN = 0;
inline constexpr int SM_CYSCREEN = 1;
inline constexpr int SM_CXICON = 11;
inline constexpr int SM_CYICON = 12;
inline constexpr int SM_CXSMICON = 49;
inline constexpr int SM_CYSMICON = 50;

struct WNDCLASSA {
  UINT style;
  WNDPROC lpfnWndProc;
  int cbClsExtra;
  int cbWndExtra;
  HINSTANCE hInstance;
  HICON hIcon;
  HCURSOR hCursor;
  HBRUSH hbrBackground;
  LPCSTR lpszMenuName;
  LPCSTR lpszClassName;
};
using LPWNDCLASSA = WNDCLASSA*;

// What WM_NCCREATE and WM_CREATE carry in lParam.
struct CREATESTRUCTA {
  LPVOID lpCreateParams;
  HINSTANCE hInstance;
  HMENU hMenu;
  HWND hwndParent;
  int cy;
  int cx;
  int y;
  int x;
  LONG style;
  LPCSTR lpszName;
  LPCSTR lpszClass;
  DWORD dwExStyle;
};
using LPCREATESTRUCTA = CREATESTRUCTA*;

// Classes are kept per module handle (case-insensitive names). Fails with
// ERROR_CLASS_ALREADY_EXISTS for a name the module has already registered,
// ERROR_INVALID_PARAMETER for a null record, name or procedure or negative
// extra sizes. Returns the class atom. A class name may also be given to the
// functions below as MAKEINTATOM(atom).
ATOM RegisterClassA(const WNDCLASSA* window_class);
// ERROR_CLASS_DOES_NOT_EXIST, or ERROR_CLASS_HAS_WINDOWS while any window
// of the class exists.
BOOL UnregisterClassA(LPCSTR class_name, HINSTANCE instance);
BOOL GetClassInfoA(HINSTANCE instance, LPCSTR class_name, LPWNDCLASSA window_class);
// Copies the class name of a window; returns its length, 0 on failure.
int GetClassNameA(HWND window, LPSTR buffer, int size);

// Creates a window on the calling thread (which then owns it) and sends it
// WM_NCCREATE and WM_CREATE with the CREATESTRUCTA; WM_NCCREATE returning
// FALSE or WM_CREATE returning -1 destroys it again and gives null. A
// WS_CHILD window needs a parent of the same thread and takes `menu` as its
// id; any other window takes `parent` as its owner. Positions of child
// windows are in the parent's client coordinates, others on the screen;
// CW_USEDEFAULT gives 0. Windows have no non-client area here: the client
// rectangle is the whole window. Errors: ERROR_CLASS_DOES_NOT_EXIST,
// ERROR_INVALID_WINDOW_HANDLE (bad parent), ERROR_WINDOW_OF_OTHER_THREAD (a
// child of another thread's window), ERROR_NOT_ENOUGH_MEMORY.
HWND CreateWindowExA(DWORD ex_style, LPCSTR class_name, LPCSTR window_name, DWORD style, int x, int y,
                     int width, int height, HWND parent, HMENU menu, HINSTANCE instance, LPVOID param);

// Destroys the windows the window owns, then sends WM_DESTROY to the window
// and then to its children (parents first), then WM_NCDESTROY to the
// children and last to the window, then frees them: their timers stop, their
// posted messages are dropped, and the handles become invalid. Only the
// owning thread may destroy a window (ERROR_ACCESS_DENIED otherwise).
// Destroying a window again from inside its own destruction does nothing
// and returns TRUE.
BOOL DestroyWindow(HWND window);

// The default treatment: WM_NCCREATE stores the window name (TRUE),
// WM_CLOSE destroys the window, WM_PAINT validates the update region,
// WM_SETTEXT / WM_GETTEXT / WM_GETTEXTLENGTH work on the window text,
// WM_POWERBROADCAST grants (TRUE), WM_QUERYENDSESSION TRUE; everything else 0.
LRESULT DefWindowProcA(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
LRESULT CallWindowProcA(WNDPROC proc, HWND window, UINT message, WPARAM wparam, LPARAM lparam);

// Long values. Index >= 0 addresses the window's extra bytes (cbWndExtra):
// 4 bytes for the LONG calls, 8 for the LONG_PTR calls; an index past the end
// fails with ERROR_INVALID_INDEX. On this 64-bit platform pointers do not fit
// a LONG: store an object's address with SetWindowLongPtrA(GWLP_USERDATA)
// and read it with GetWindowLongPtrA. The LONG calls on GWL_USERDATA read
// the low 32 bits and store a sign-extended 32-bit value; on GWL_WNDPROC and
// GWL_HINSTANCE they fail with ERROR_INVALID_INDEX, since a truncated
// address could only crash. Any thread of the process may read and write
// them. The setters return the previous value (0 can be a success: clear
// the last error first to tell). GWL_HWNDPARENT reads the parent of a child
// window and the owner of any other.
LONG GetWindowLongA(HWND window, int index);
LONG SetWindowLongA(HWND window, int index, LONG value);
LONG_PTR GetWindowLongPtrA(HWND window, int index);
LONG_PTR SetWindowLongPtrA(HWND window, int index, LONG_PTR value);

// TRUE for a live window of the process (any thread).
BOOL IsWindow(HWND window);
// The thread that owns the window (0 for a bad window); the process id
// through `process_id` when not null.
DWORD GetWindowThreadProcessId(HWND window, LPDWORD process_id);
HWND GetParent(HWND window);
BOOL IsChild(HWND parent, HWND window);

// Visibility: a window is visible when it and all its ancestors carry
// WS_VISIBLE. ShowWindow sends WM_SHOWWINDOW when the state changes and
// returns whether the window was visible before. SW_SHOW*, SW_RESTORE and
// the maximise and minimise commands show; SW_HIDE hides. A window that
// appears is invalidated, so it paints. Hidden windows are painted too when
// invalidated (nothing is on a screen here; dialogs render while hidden).
// Owning thread only (ERROR_WINDOW_OF_OTHER_THREAD).
BOOL ShowWindow(HWND window, int command);
BOOL IsWindowVisible(HWND window);

// Z order and activation are not modelled beyond "which top-level window is
// in front": both record the window as the foreground window.
BOOL BringWindowToTop(HWND window);
BOOL SetForegroundWindow(HWND window);
HWND GetForegroundWindow();

// WS_DISABLED. EnableWindow sends WM_ENABLE when the state changes and
// returns whether the window was disabled before. Owning thread only.
BOOL EnableWindow(HWND window, BOOL enable);
BOOL IsWindowEnabled(HWND window);

// Geometry. GetWindowRect gives screen coordinates, GetClientRect 0,0 and
// the size. SetWindowPos / MoveWindow take child positions in the parent's
// client coordinates and send WM_MOVE and WM_SIZE when they change; a new
// size resizes the window's pixels and, with CS_HREDRAW or CS_VREDRAW,
// invalidates the window. Owning thread only.
BOOL GetWindowRect(HWND window, LPRECT rect);
BOOL GetClientRect(HWND window, LPRECT rect);
BOOL SetWindowPos(HWND window, HWND insert_after, int x, int y, int width, int height, UINT flags);
BOOL MoveWindow(HWND window, int x, int y, int width, int height, BOOL repaint);
BOOL ClientToScreen(HWND window, LPPOINT point);
BOOL ScreenToClient(HWND window, LPPOINT point);

// Text. SetWindowTextA sends WM_SETTEXT (owning thread only: the text of a
// control may be kept by its procedure). GetWindowTextA sends WM_GETTEXT on
// the owning thread and reads the stored text from any other; it copies at
// most size - 1 chars, always terminates, and returns the count copied.
BOOL SetWindowTextA(HWND window, LPCSTR text);
int GetWindowTextA(HWND window, LPSTR buffer, int size);
int GetWindowTextLengthA(HWND window);

// Painting state. The update region is kept as one bounding rectangle.
// InvalidateRect (null rect: the whole client area) may be called from any
// thread; the owning thread then sees WM_PAINT once its queue holds nothing
// else. UpdateWindow sends WM_PAINT at once when the region is not empty.
// BeginPaint / EndPaint / GetDC / ReleaseDC (declared in gdi.h) draw on the
// pixels of the window's top-level window, clipped to the window.
BOOL InvalidateRect(HWND window, const RECT* rect, BOOL erase);
BOOL ValidateRect(HWND window, const RECT* rect);
BOOL UpdateWindow(HWND window);
BOOL GetUpdateRect(HWND window, LPRECT rect, BOOL erase);

// Screen size from the desktop host; also SM_CXICON / SM_CYICON (32) and
// SM_CXSMICON / SM_CYSMICON (16). Unknown indexes give 0.
int GetSystemMetrics(int index);
// The cursor position, from the desktop host.
BOOL GetCursorPos(LPPOINT point);

// Calls `proc` with each top-level window that thread `thread_id` owns, in
// creation order, until it returns FALSE. Windows made or destroyed by
// `proc` do not change the list it walks (destroyed ones are skipped).
// TRUE when `proc` saw every window; FALSE when it stopped the walk or the
// thread owns no window.
using WNDENUMPROC = BOOL(CALLBACK*)(HWND window, LPARAM param);
BOOL EnumThreadWindows(DWORD thread_id, WNDENUMPROC proc, LPARAM param);

}  // extern "C"

inline LPCSTR MAKEINTATOM(ATOM atom) {
  return reinterpret_cast<LPCSTR>(static_cast<std::uintptr_t>(atom));
}

#pragma GCC visibility pop
