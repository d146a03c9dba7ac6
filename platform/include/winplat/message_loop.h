/* A thread's message loop and timers: the record of a message, taking and dispatching messages,
   thread and window timers. Written so that C reads it too, for C clients of the device module,
   which pump messages on the thread that created their context. */
#pragma once

#include <winplat/basic_types.h>

/* Everything declared from here on is exported from libwinplat.so (the rest is hidden). */
#pragma GCC visibility push(default)

#ifdef __cplusplus
extern "C" {
#endif

// A queued message as the retrieving thread sees it. `time` is the tick
// count when the message was posted (or generated, for WM_TIMER and
// WM_PAINT). `pt` is not tracked by this layer and is always 0,0: callers
// that need the cursor ask GetCursorPos.
typedef struct MSG {
  HWND hwnd;
  UINT message;
  WPARAM wParam;
  LPARAM lParam;
  DWORD time;
  POINT pt;
} MSG;
typedef MSG* LPMSG;

typedef void (*TIMERPROC)(HWND window, UINT message, UINT_PTR timer_id, DWORD tick_count);

// Blocks (on the thread's clock, wakeable by TerminateThread) until a
// message passes the filters (those of PeekMessageA, msg.h), removes it and returns it: 0 for WM_QUIT,
// else nonzero; -1 with the last error for a bad window filter or a null msg.
BOOL GetMessageA(LPMSG msg, HWND window, UINT filter_min, UINT filter_max);

// No keyboard input exists in this layer, so nothing is translated: FALSE.
BOOL TranslateMessage(const MSG* msg);

// Calls the procedure of the message's window (which must belong to the
// calling thread) and returns its result. A WM_TIMER whose lParam is a
// TIMERPROC calls that procedure instead, but only if it is the procedure
// of a live timer of this thread with that window and id: a posted WM_TIMER
// with a made-up lParam calls nothing. A thread message (hwnd null) is not
// dispatched: 0.
LRESULT DispatchMessageA(const MSG* msg);

// Timers, on the clock of the thread that owns them; all are periodic.
// With `window` null: a thread timer of the calling thread. The id argument
// is ignored and a new nonzero id is returned; its WM_TIMER has hwnd null and
// wParam the new id. With a window: a timer of that window, which must
// belong to the calling thread (ERROR_ACCESS_DENIED otherwise); the id is
// the caller's and is returned (an existing timer of the same window and id
// is replaced and restarts). `proc` non-null makes WM_TIMER carry it as
// lParam, and DispatchMessageA calls it. Periods below 10 ms are raised to
// 10 ms, as the original. Returns 0 on failure.
UINT_PTR SetTimer(HWND window, UINT_PTR id, UINT elapse_ms, TIMERPROC proc);

// Stops a timer made by the calling thread; a WM_TIMER of it not yet
// retrieved will not come. FALSE with ERROR_TIMER_NOT_FOUND when no such
// timer exists, ERROR_INVALID_WINDOW_HANDLE for a bad window.
BOOL KillTimer(HWND window, UINT_PTR id);

#ifdef __cplusplus
}  // extern "C"
#endif

#pragma GCC visibility pop
