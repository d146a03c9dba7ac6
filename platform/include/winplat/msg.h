// Message queues: messages, posting, peeking, waiting for input (the loop itself and timers: message_loop.h).
#pragma once

#include <winplat/message_loop.h>
#include <winplat/types.h>

// Everything declared from here on is exported from libwinplat.so (the rest is hidden).
#pragma GCC visibility push(default)

extern "C" {

using WNDPROC = LRESULT (*)(HWND window, UINT message, WPARAM wparam, LPARAM lparam);

// Message numbers, the original's values.
inline constexpr UINT WM_NULL = 0x0000;
inline constexpr UINT WM_CREATE = 0x0001;
inline constexpr UINT WM_DESTROY = 0x0002;
inline constexpr UINT WM_MOVE = 0x0003;
inline constexpr UINT WM_SIZE = 0x0005;
inline constexpr UINT WM_ACTIVATE = 0x0006;
inline constexpr UINT WM_SETFOCUS = 0x0007;
inline constexpr UINT WM_KILLFOCUS = 0x0008;
inline constexpr UINT WM_ENABLE = 0x000A;
inline constexpr UINT WM_SETREDRAW = 0x000B;
inline constexpr UINT WM_SETTEXT = 0x000C;
inline constexpr UINT WM_GETTEXT = 0x000D;
inline constexpr UINT WM_GETTEXTLENGTH = 0x000E;
inline constexpr UINT WM_PAINT = 0x000F;
inline constexpr UINT WM_CLOSE = 0x0010;
inline constexpr UINT WM_QUERYENDSESSION = 0x0011;
inline constexpr UINT WM_QUIT = 0x0012;
inline constexpr UINT WM_ERASEBKGND = 0x0014;
inline constexpr UINT WM_SYSCOLORCHANGE = 0x0015;
inline constexpr UINT WM_ENDSESSION = 0x0016;
inline constexpr UINT WM_SHOWWINDOW = 0x0018;
inline constexpr UINT WM_ACTIVATEAPP = 0x001C;
inline constexpr UINT WM_SETCURSOR = 0x0020;
inline constexpr UINT WM_GETMINMAXINFO = 0x0024;
inline constexpr UINT WM_DRAWITEM = 0x002B;
inline constexpr UINT WM_SETFONT = 0x0030;
inline constexpr UINT WM_GETFONT = 0x0031;
inline constexpr UINT WM_WINDOWPOSCHANGING = 0x0046;
inline constexpr UINT WM_WINDOWPOSCHANGED = 0x0047;
inline constexpr UINT WM_NOTIFY = 0x004E;
inline constexpr UINT WM_CONTEXTMENU = 0x007B;
inline constexpr UINT WM_STYLECHANGED = 0x007D;
inline constexpr UINT WM_GETICON = 0x007F;
inline constexpr UINT WM_SETICON = 0x0080;
inline constexpr UINT WM_NCCREATE = 0x0081;
inline constexpr UINT WM_NCDESTROY = 0x0082;
inline constexpr UINT WM_NCHITTEST = 0x0084;
inline constexpr UINT WM_NCPAINT = 0x0085;
inline constexpr UINT WM_GETDLGCODE = 0x0087;
inline constexpr UINT WM_KEYDOWN = 0x0100;
inline constexpr UINT WM_KEYUP = 0x0101;
inline constexpr UINT WM_CHAR = 0x0102;
inline constexpr UINT WM_SYSKEYDOWN = 0x0104;
inline constexpr UINT WM_SYSKEYUP = 0x0105;
inline constexpr UINT WM_SYSCHAR = 0x0106;
inline constexpr UINT WM_INITDIALOG = 0x0110;
inline constexpr UINT WM_COMMAND = 0x0111;
inline constexpr UINT WM_SYSCOMMAND = 0x0112;
inline constexpr UINT WM_TIMER = 0x0113;
inline constexpr UINT WM_HSCROLL = 0x0114;
inline constexpr UINT WM_VSCROLL = 0x0115;
inline constexpr UINT WM_INITMENU = 0x0116;
inline constexpr UINT WM_INITMENUPOPUP = 0x0117;
inline constexpr UINT WM_MENUSELECT = 0x011F;
inline constexpr UINT WM_CTLCOLORBTN = 0x0135;
inline constexpr UINT WM_CTLCOLORDLG = 0x0136;
inline constexpr UINT WM_CTLCOLORSTATIC = 0x0138;
inline constexpr UINT WM_MOUSEMOVE = 0x0200;
inline constexpr UINT WM_LBUTTONDOWN = 0x0201;
inline constexpr UINT WM_LBUTTONUP = 0x0202;
inline constexpr UINT WM_LBUTTONDBLCLK = 0x0203;
inline constexpr UINT WM_RBUTTONDOWN = 0x0204;
inline constexpr UINT WM_RBUTTONUP = 0x0205;
inline constexpr UINT WM_RBUTTONDBLCLK = 0x0206;
inline constexpr UINT WM_MBUTTONDOWN = 0x0207;
inline constexpr UINT WM_MBUTTONUP = 0x0208;
inline constexpr UINT WM_PARENTNOTIFY = 0x0210;
inline constexpr UINT WM_POWERBROADCAST = 0x0218;
inline constexpr UINT WM_HELP = 0x0053;
inline constexpr UINT WM_USER = 0x0400;
inline constexpr UINT WM_APP = 0x8000;

// WM_POWERBROADCAST events (wParam) and the answer that refuses a query.
inline constexpr WPARAM PBT_APMQUERYSUSPEND = 0x0000;
inline constexpr WPARAM PBT_APMQUERYSUSPENDFAILED = 0x0002;
inline constexpr WPARAM PBT_APMSUSPEND = 0x0004;
inline constexpr WPARAM PBT_APMRESUMECRITICAL = 0x0006;
inline constexpr WPARAM PBT_APMRESUMESUSPEND = 0x0007;
inline constexpr WPARAM PBT_APMBATTERYLOW = 0x0009;
inline constexpr WPARAM PBT_APMPOWERSTATUSCHANGE = 0x000A;
inline constexpr WPARAM PBT_APMOEMEVENT = 0x000B;
inline constexpr WPARAM PBT_APMRESUMEAUTOMATIC = 0x0012;
inline constexpr LRESULT BROADCAST_QUERY_DENY = 0x424D5144;

// PeekMessageA's removal flags.
inline constexpr UINT PM_NOREMOVE = 0x0000;
inline constexpr UINT PM_REMOVE = 0x0001;
inline constexpr UINT PM_NOYIELD = 0x0002;

// Queue status bits (GetQueueStatus, MsgWaitForMultipleObjects).
inline constexpr UINT QS_KEY = 0x0001;
inline constexpr UINT QS_MOUSEMOVE = 0x0002;
inline constexpr UINT QS_MOUSEBUTTON = 0x0004;
inline constexpr UINT QS_POSTMESSAGE = 0x0008;
inline constexpr UINT QS_TIMER = 0x0010;
inline constexpr UINT QS_PAINT = 0x0020;
inline constexpr UINT QS_SENDMESSAGE = 0x0040;
inline constexpr UINT QS_HOTKEY = 0x0080;
inline constexpr UINT QS_ALLPOSTMESSAGE = 0x0100;
inline constexpr UINT QS_MOUSE = QS_MOUSEMOVE | QS_MOUSEBUTTON;
inline constexpr UINT QS_INPUT = QS_MOUSE | QS_KEY;
inline constexpr UINT QS_ALLEVENTS = QS_INPUT | QS_POSTMESSAGE | QS_TIMER | QS_PAINT | QS_HOTKEY;
inline constexpr UINT QS_ALLINPUT = QS_ALLEVENTS | QS_SENDMESSAGE;

// Queues. Every thread gets its queue on first use: PeekMessageA,
// GetMessageA, GetQueueStatus, MsgWaitForMultipleObjects, SetTimer and
// CreateWindowExA create it. A queue lives until its thread ends; then its
// messages, timers and windows are dropped without calling any procedure.

// Posts to a thread's queue (hwnd null in the retrieved MSG). Fails with
// ERROR_INVALID_THREAD_ID when the thread has no queue (it never used one,
// or it has ended), and with ERROR_NOT_ENOUGH_QUOTA when 10000 posted
// messages wait in it already, as on the original. Any thread may call it;
// never blocks.
BOOL PostThreadMessageA(DWORD thread_id, UINT message, WPARAM wparam, LPARAM lparam);

// Posts to the queue of the thread that owns `window`; a null window posts a
// thread message to the calling thread. ERROR_INVALID_WINDOW_HANDLE for a
// stale or bogus window, ERROR_NOT_ENOUGH_QUOTA for a full queue. Any
// thread may call it; never blocks.
BOOL PostMessageA(HWND window, UINT message, WPARAM wparam, LPARAM lparam);

// Calls the window's procedure directly and returns its result, when the
// window belongs to the calling thread. Sending to another thread's window
// is not supported here (no code of this system does it): it returns 0 with
// ERROR_WINDOW_OF_OTHER_THREAD; post instead. A bad window: 0 with
// ERROR_INVALID_WINDOW_HANDLE.
LRESULT SendMessageA(HWND window, UINT message, WPARAM wparam, LPARAM lparam);

// Retrieval order, as the original: posted messages in posting order, then a
// WM_QUIT asked for by PostQuitMessage, then WM_PAINT for a window of this
// thread with an update region, then WM_TIMER for a timer that is due.
// Filters: `window` null takes everything of the calling thread,
// (HWND)-1 only thread messages, any other value only that window's
// messages (it must belong to the calling thread: ERROR_INVALID_WINDOW_HANDLE
// otherwise). A message range of 0,0 takes all numbers; WM_QUIT passes every
// range, and the one PostQuitMessage asks for passes every window filter. WM_PAINT is never removed: it comes back until the update region
// is validated (BeginPaint/EndPaint, ValidateRect, DefWindowProcA). A due
// timer yields one WM_TIMER however many periods have passed (coalesced);
// removing it starts the next period.
//
// PeekMessageA never blocks; TRUE when a message was copied to `msg`.
BOOL PeekMessageA(LPMSG msg, HWND window, UINT filter_min, UINT filter_max, UINT remove);

// Blocks until the queue has input of any kind.
BOOL WaitMessage();

// Asks for a WM_QUIT with wParam `exit_code` once the calling thread's
// posted messages have been retrieved.
void PostQuitMessage(int exit_code);

// The calling thread's queue: high word the kinds of input that arrived
// since the last call, low word the kinds now waiting, each masked by
// `flags` (QS_*). Creates the queue.
DWORD GetQueueStatus(UINT flags);

// Waits for one (or, with wait_all, all) of the handles, or for input in the
// calling thread's queue of a kind in `wake_mask`. Returns WAIT_OBJECT_0 +
// index for a handle, WAIT_OBJECT_0 + count for input, WAIT_TIMEOUT, or
// WAIT_FAILED (ERROR_INVALID_HANDLE, ERROR_INVALID_PARAMETER for more than
// MAXIMUM_WAIT_OBJECTS - 1 handles). Input counts when it is waiting in the
// queue, not only when it is new: a caller that leaves a message in the
// queue wakes at once, which costs a spin but never loses a wake-up. A due
// timer counts as QS_TIMER input. Blocks on the thread's clock; wakeable by
// TerminateThread.
DWORD MsgWaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL wait_all, DWORD milliseconds,
                                DWORD wake_mask);

}  // extern "C"

#pragma GCC visibility pop
