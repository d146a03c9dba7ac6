// Events, threads, waits and critical sections.
#pragma once

#include <winplat/types.h>

// Everything declared from here on is exported from libwinplat.so (the rest is hidden).
#pragma GCC visibility push(default)

extern "C" {

inline constexpr DWORD WAIT_OBJECT_0 = 0;
inline constexpr DWORD WAIT_TIMEOUT = 258;
inline constexpr DWORD WAIT_FAILED = 0xFFFFFFFFu;
inline constexpr DWORD MAXIMUM_WAIT_OBJECTS = 64;
inline constexpr DWORD STILL_ACTIVE = 259;
inline constexpr DWORD CREATE_SUSPENDED = 0x4;

// Events. The name is accepted and ignored: events are not shared between
// processes here. A manual-reset event stays set until ResetEvent and
// releases every waiter; an auto-reset event releases one waiter and clears.
HANDLE CreateEventA(LPSECURITY_ATTRIBUTES attributes, BOOL manual_reset, BOOL initial_state, LPCSTR name);
BOOL SetEvent(HANDLE event);
BOOL ResetEvent(HANDLE event);

// Threads.
using LPTHREAD_START_ROUTINE = DWORD (*)(LPVOID parameter);

// Starts `start(parameter)` on a new thread; the returned handle is
// signalled when the thread has ended. A thread created by a member of a
// virtual-clock bubble joins that bubble. CREATE_SUSPENDED is refused
// (ERROR_INVALID_PARAMETER); stack_size is ignored. The thread's exit code
// is what `start` returns, ExitThread's argument or TerminateThread's.
HANDLE CreateThread(LPSECURITY_ATTRIBUTES attributes, SIZE_T stack_size, LPTHREAD_START_ROUTINE start,
                    LPVOID parameter, DWORD creation_flags, LPDWORD thread_id);

// Nonzero, unique for the process's life (ids are never reused).
DWORD GetCurrentThreadId();

// A pseudo handle that means "the calling thread" to the functions that take
// a thread handle; it needs no CloseHandle.
HANDLE GetCurrentThread();

// Ends the calling thread with `exit_code`: its stack unwinds (destructors
// run) up to the thread's start. On a thread not made by CreateThread the
// stack unwinds through pthread_exit.
[[noreturn]] void ExitThread(DWORD exit_code);

// STILL_ACTIVE while the thread runs, then its exit code.
BOOL GetExitCodeThread(HANDLE thread, LPDWORD exit_code);

// Ends another thread, safely. POSIX has no way to stop a thread at an
// arbitrary point without leaving its memory and locks in an unknown state,
// so termination is cooperative and certain:
//  - The request marks the target. The target's current blocking call in
//    the layer (every wait, Sleep, message wait, serial wait) wakes at once,
//    and that call or the target's next one throws winplat::ThreadTermination
//    (not a std::exception). The stack unwinds, destructors run, and the
//    thread ends with `exit_code` whatever its start routine returns.
//  - A catch (...) that swallows the unwind does not save the thread: its
//    next blocking call in the layer throws again. Waits made by destructors
//    while the unwind is running behave normally, so clean-up can wait.
//  - TerminateThread returns only once the target has ended, so nothing the
//    caller frees afterwards is still in use by it. A target that never calls
//    a blocking function of the layer again (a busy loop, a raw system call
//    that never returns) holds the caller there; no code of this system
//    does that.
//  - Entering a critical section is such a blocking call too. A critical
//    section that the target had entered and not left on its way out (no
//    RAII guard) stays owned, as on the original.
//  - Exit hooks of the target (other areas' per-thread clean-up) run after
//    the unwind, and their waits work normally.
//  - On the calling thread itself it acts as ExitThread.
//  - On a thread that has already ended it succeeds and changes nothing.
// A wait inside a noexcept function (outside an unwind) on a thread being
// terminated ends the process (std::terminate), as any exception there would.
BOOL TerminateThread(HANDLE thread, DWORD exit_code);

// Waits. Handles are events, threads and other areas' waitable objects
// (see sync/waitable.h). Time-outs are in milliseconds on
// the calling thread's clock; INFINITE waits for ever. Results:
// WAIT_OBJECT_0 + index, WAIT_TIMEOUT, or WAIT_FAILED with the last error
// (ERROR_INVALID_HANDLE for a bad handle, ERROR_INVALID_PARAMETER for a bad
// count or a handle given twice in a wait-all). Waiting on all objects
// succeeds only when all are signalled at once; then every auto-reset event
// among them is cleared. Waiting on any returns the lowest signalled index.
DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds);
DWORD WaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL wait_all, DWORD milliseconds);

// Critical sections: recursive locks owned by a thread. A thread waiting to
// enter counts as blocked on the virtual clock, so a lock held by a sleeping
// member does not stall time. LeaveCriticalSection by a thread that does not
// own it is ignored. The record's fields are the layer's own.
struct CRITICAL_SECTION {
  void* Impl;
};
using LPCRITICAL_SECTION = CRITICAL_SECTION*;
void InitializeCriticalSection(LPCRITICAL_SECTION section);
void EnterCriticalSection(LPCRITICAL_SECTION section);
BOOL TryEnterCriticalSection(LPCRITICAL_SECTION section);
void LeaveCriticalSection(LPCRITICAL_SECTION section);
void DeleteCriticalSection(LPCRITICAL_SECTION section);

}  // extern "C"

namespace winplat {

// What a terminated thread's stack unwinds with. Catch it only to rethrow.
class ThreadTermination {
 public:
  explicit ThreadTermination(DWORD exit_code) : m_exit_code(exit_code) {}
  DWORD ExitCode() const { return m_exit_code; }

 private:
  DWORD m_exit_code;
};

}  // namespace winplat

#pragma GCC visibility pop
