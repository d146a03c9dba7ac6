// LinkHost: what the receiver's link machine needs from the worker that runs it.
#pragma once

#include <winplat/types.h>

namespace recvdev {

// Implemented by the SerialReceiver on its CommWorker (and by test doubles).
// Every call runs on the worker thread and returns promptly, except SleepMs,
// which blocks for the time given (on the platform's clock).
class LinkHost {
 public:
  virtual ~LinkHost() = default;

  virtual DWORD Now() = 0;               // tick count in milliseconds
  virtual void SleepMs(DWORD ms) = 0;
  virtual void LogLine(const char* text) = 0;  // text as it goes to the log, line end included
  virtual void PostStatus(DWORD event) = 0;    // a status event to the status window

  // Frames and the outbound queue.
  virtual void ClearOutbound() = 0;
  virtual void SendResetPair() = 0;
  virtual void SendIndicator(bool on) = 0;
  virtual void SendStatusRequest() = 0;
  virtual void QueueFrame(const BYTE* frame) = 0;  // six bytes

  // Software timers on the worker's one-second tick; they repeat until removed.
  virtual void StartTimer(DWORD id, DWORD period_ms) = 0;
  virtual void RemoveTimer(DWORD id) = 0;

  // Modem lines: the port's EscapeCommFunction and GetCommModemStatus results.
  virtual BOOL EscapeLine(DWORD function) = 0;
  virtual BOOL ModemStatus(DWORD& status) = 0;

  // One packet word, 4 bytes in the PC's byte order: 0, or a stack error.
  virtual DWORD ProcessPacket(BYTE packet[4]) = 0;
  // Ends and restarts the paging stack session after a stack error,
  // telling the status window; false when the restart fails.
  virtual bool RestartStack(DWORD error) = 0;

  virtual void CountDeviceError() = 0;
  virtual void DumpCommState() = 0;

  // Settings: "AllowReset" and "SuspendSetting".
  virtual DWORD AllowReset() = 0;
  virtual DWORD SuspendSetting() = 0;
};

}  // namespace recvdev
