// What the layer knows about the calling thread: its id and a hook at its end.
#pragma once

#include <winplat/types.h>

#include <functional>

namespace winplat {

// The calling thread's id (as GetCurrentThreadId). Threads not made by
// CreateThread get one on first use.
DWORD CurrentThreadId();

// Whether a thread with this id is alive (made by CreateThread, or any
// thread that has asked for its id and not yet ended).
bool ThreadIdAlive(DWORD thread_id);

// Runs `hook` on the calling thread when it ends (after its start routine
// has returned or unwound, before its handle is signalled), in reverse order
// of registration. For per-thread state of other areas (message queues).
void AtCurrentThreadExit(std::function<void()> hook);

}  // namespace winplat
