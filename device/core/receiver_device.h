// ReceiverDevice: the abstract source of packets behind a device context.
#pragma once

#include "core/context_component.h"

#include <winplat/types.h>

namespace recvdev {

// Implemented by the SerialReceiver (a receiver on a serial port, on its own
// worker thread) and the ReplaySimulator (a packet log replayed on the
// context's thread). Both hand every packet to the context's PacketSink.
//
// Threads: Attach, Start, Stop and ShowControls run on the context's thread;
// SendWords and Escape on whatever client thread calls the export behind
// them; ResetReceiver also on the packet thread (from inside the stack's
// callback). Start is called at most once per object; a device whose Start
// failed is deleted without Stop.
class ReceiverDevice : public ContextComponent {
 public:
  // Start results.
  static constexpr DWORD kStarted = 0;
  static constexpr DWORD kNotFound = 10;
  static constexpr DWORD kStartFailed = 13;

  ~ReceiverDevice() override = default;

  virtual DWORD Start() = 0;
  virtual DWORD Stop() = 0;
  // `words` in the machine's byte order; `byte_count` a multiple of 4.
  virtual DWORD SendWords(const DWORD* words, DWORD byte_count) = 0;
  virtual DWORD Escape() = 0;
  virtual DWORD ShowControls(int /*show_command*/) { return 0; }
  virtual DWORD ResetReceiver() { return 0; }
};

}  // namespace recvdev
