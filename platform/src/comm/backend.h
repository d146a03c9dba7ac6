// The table of operations every serial backend (tty, RFC 2217, loopback) provides to a port.
#pragma once

#include "time/clock.h"

#include <winplat/loopback.h>

#include <memory>

namespace winplat {

class CommPort;

// The line settings a backend applies: the format and CTS output flow.
struct PortSettings {
  LoopbackLineSettings format;
  bool cts_flow = false;
};

// One backend behind one open port. The port (comm_port.h) keeps the
// queues, time-outs, events and outstanding calls; a backend moves bytes and
// line states between the port and the device.
//
// Locks: the port's state is guarded by the dispatcher lock. "Locked"
// operations are called with it held and must not block or take it again;
// the others are called without it and may take it (to call the port's
// ...Locked methods).
//
// Threads: Attach first, on the opening thread; then the control calls
// (ApplySettings, SetLines, Purge, Refresh) on whichever thread called the
// port's API, one at a time per port; Begin, Serve and Finish on the port's
// service thread; WakeLocked from any thread; Shutdown on the closing thread, after
// which the service thread ends and Finish runs.
class CommBackend {
 public:
  virtual ~CommBackend() = default;

  // Where things go: the port, valid for the backend's life. Opening thread,
  // before the service thread starts. Returns 0 or an error code, which
  // fails the open.
  virtual DWORD Attach(CommPort& port) = 0;

  // Applies a format and flow setting. May block briefly (an ioctl, a socket
  // send). Returns 0 or an error code for SetCommState to report.
  virtual DWORD ApplySettings(const PortSettings& settings) = 0;

  // Sets DTR, RTS and break (kLoopbackDtr | kLoopbackRts | kLoopbackBreak,
  // the whole set each time). May block briefly. 0 or an error code.
  virtual DWORD SetLines(DWORD lines) = 0;

  // Drops what the driver or device still buffers (PURGE_* bits); the port
  // has already dealt with its own queues. 0 or an error code.
  virtual DWORD Purge(DWORD flags) = 0;

  // Brings the port's modem status and error bits up to date before
  // GetCommModemStatus or ClearCommError reads them (a tty is asked at once;
  // the others are always current). 0 or an error code.
  virtual DWORD Refresh() { return 0; }

  // Service thread, once, before its first Serve (even when the port is
  // already closing).
  virtual void Begin() {}

  // Service thread: does the backend's due work (takes bytes to send from
  // the port, delivers bytes and line changes to it), then blocks until
  // `deadline` (the port's next time-out), until WakeLocked, or until it
  // has more work; then returns so that the port can check its time-outs.
  // Real-time backends may block in poll(); the loopback blocks in the
  // layer's waits. Throws ThreadTermination when the thread is ended.
  virtual void Serve(ClockPoint deadline) = 0;

  // Makes a blocked or next Serve return soon: the port has new work (bytes
  // to send, CTS came, a time-out changed) or is closing. Dispatcher lock
  // held; never blocks.
  virtual void WakeLocked() = 0;

  // Closing thread, without the lock: ends whatever would keep Serve from
  // returning (helper threads, a blocked ioctl).
  virtual void Shutdown() {}

  // Service thread, once, as it ends.
  virtual void Finish() {}

  // Whether the backend runs on real time only (a tty or a socket). Such a
  // port cannot be opened by a member of a virtual-clock bubble: its
  // service thread would block outside the layer and time would stop.
  virtual bool RealTimeOnly() const = 0;
};

}  // namespace winplat
