// Waiting on file descriptors (sockets, serial devices) in a way TerminateThread can interrupt.
#pragma once

#include "time/clock.h"

#include <poll.h>

#include <span>

namespace winplat {

enum class FdWaitStatus { Ready, TimedOut, Failed };

// poll() on `fds` until one is ready or `deadline` has come; the time left
// to the deadline is taken once and then measured in real time. The
// thread's termination request interrupts it: then it throws
// ThreadTermination. Failed leaves errno set. This wait is real time: a
// bubble member blocked here counts as running, so virtual time does not
// move while it waits (devices on virtual time use the layer's waits).
FdWaitStatus WaitForFds(std::span<pollfd> fds, ClockPoint deadline);

}  // namespace winplat
