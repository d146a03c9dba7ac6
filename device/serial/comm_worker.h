// CommWorker: the serial receiver's worker thread, owner of its COM port, transfers, timers and comm events.
#pragma once

#include "core/receiver_device.h"
#include "serial/power_broadcast_window.h"
#include "serial/frame_format.h"
#include "serial/frame_sync.h"
#include "serial/outbound_queue.h"
#include "serial/serial_port.h"
#include "serial/timer_table.h"

#include <winplat/comm.h>
#include <winplat/file.h>
#include <winplat/msg.h>
#include <winplat/types.h>

#include <array>
#include <functional>
#include <memory>
#include <string>

namespace recvdev {

class ContextServices;

// Thread messages the worker takes (PostThreadMessageA; lParam as noted).
inline constexpr UINT WorkerMsgAddressWord = 0x401;    // lParam the word (SerialReceiver only)
inline constexpr UINT WorkerMsgEscape = 0x402;
inline constexpr UINT WorkerMsgType3Word = 0x403;      // lParam the word; accepted, nothing done
inline constexpr UINT WorkerMsgResetReceiver = 0x404;

// The eleven counters; read by Stop (and tests) only after the worker ended.
struct CommCounters {
  DWORD bytes_read = 0;
  DWORD bytes_written = 0;
  DWORD framing_errors = 0;
  DWORD overruns = 0;
  DWORD parity_errors = 0;
  DWORD rx_overflows = 0;
  DWORD sync_losses = 0;
  DWORD incomplete_reads = 0;
  DWORD zero_reads = 0;
  DWORD good_frames = 0;
  DWORD device_errors = 0;
};

// Threads: Attach, Start and Stop run on the context's thread; SendWords,
// Escape and ResetReceiver on any thread (they only post). Everything else
// runs on the worker thread, which owns the port, the overlapped records,
// the queue, the timers and the counters; nothing is locked. Start returns
// once the worker's wait loop runs (0), or 13 when the worker ended first.
// Stop asks the worker to quit, waits 10 s and then terminates it; after
// Stop the object may be started no more (Start is called once).
//
// Failures on the worker travel as thrown tageCVSDErr (fatal: a box, the
// worker ends), tageCVSDResetPort (the port is closed and reopened) and
// tagserDevErr (caught by a derived Run). winplat::ThreadTermination
// passes every handler.
class CommWorker : public ReceiverDevice {
 public:
  static constexpr DWORD kStopWaitMs = 10000;
  static constexpr DWORD kTickMs = 1000;
  static constexpr DWORD kWriteWatchdogMs = 60000;
  static constexpr DWORD kReadWatchdogMs = 90000;
  static constexpr DWORD kMaxReadPasses = 400;
  // A device gone at a port reset is tried again after these, doubling.
  static constexpr DWORD kFirstReopenMs = 1000;
  static constexpr DWORD kLastReopenMs = 30000;

  // `format` tells valid frames and gives the zero and reset frames; it
  // must outlive the worker. `port_name` is the COM name to open; empty
  // takes the context's configured port.
  explicit CommWorker(const FrameFormat& format, std::string port_name = {});
  ~CommWorker() override;

  // Makes a worker's power-broadcast window (the module installs the user
  // interface's when it loads). Without one, Start fails with 13.
  using PowerWindowFactory = std::function<std::unique_ptr<PowerBroadcastWindow>(CommWorker&)>;
  static void SetPowerWindowFactory(PowerWindowFactory factory);

  // 1-8: the receiver device.
  void Attach(ContextServices& context) override;
  DWORD Start() override;
  DWORD Stop() override;
  DWORD SendWords(const DWORD* words, DWORD byte_count) override;
  DWORD Escape() override;
  DWORD ResetReceiver() override;

  // 9-25, worker thread unless noted.
  // Line settings, queues, mask, purge, zero time-outs; false on any failure.
  virtual bool ConfigurePort() = 0;
  // Releases the lines as needed; the port handle is closed by the worker.
  virtual void ClosePort() = 0;
  // Context's thread, before the worker starts: 0, or Start's result.
  virtual DWORD Identify() = 0;
  virtual void StartLink() {}
  virtual void OnWriteStarted() {}
  virtual void OnTimer(DWORD timer_id) = 0;
  virtual void OnFrame(const BYTE* frame) = 0;
  // The power window's WM_POWERBROADCAST; the answer is the window's.
  virtual LRESULT OnPowerEvent(WPARAM event, LPARAM data);
  virtual void SetSuspended(bool /*suspended*/) {}
  virtual void OnWriteComplete() {}
  virtual void OnEscape() {}
  virtual void OnResetRequest() {}
  // A read ended with part of a frame: the zero frame, then the reset frame.
  virtual void OnShortRead();
  // The wait loop under the fatal and reset handlers: 0 after WM_QUIT or a
  // fatal error; a reset request is logged and thrown on.
  virtual DWORD Run();
  virtual void OnCommEvent();
  virtual void OnThreadMessage(const MSG& message);
  virtual bool IsValidFrame(const BYTE* frame);

  // Frame senders and the write queue (worker thread).
  void QueueFrame(const BYTE* frame);
  void SendZeroFrame();
  void SendResetPair();
  void ClearOutboundQueue() { m_outbound.Clear(); }

  // Comm state (worker thread).
  void ReportCommErrors(DWORD errors);
  void QueryCommState(COMSTAT& state);
  void DumpCommState();
  // Logs what the port says of the device behind it (gone away, back).
  void LogPortNotes();
  // "Fatal Serial Device Error <n>.  Please restart": box and log.
  void ReportFatalError(DWORD number);

  const CommCounters& Counters() const { return m_counters; }
  const OutboundQueue& Outbound() const { return m_outbound; }
  ContextServices* Context() const { return m_context; }
  DWORD ThreadId() const { return m_thread_id; }

 protected:
  TimerTable& Timers() { return m_timers; }
  SerialPort& Port() { return m_port; }
  CommCounters& MutableCounters() { return m_counters; }
  // The box of every worker failure: caption text 0, system-modal.
  void ShowBox(const char* text);
  void Log(const char* format, ...) __attribute__((format(printf, 2, 3)));
  const char* PortNameToOpen() const;

 private:
  struct IoRecord {
    OVERLAPPED overlapped{};
    HANDLE& Event() { return overlapped.hEvent; }
  };

  static DWORD ThreadProc(LPVOID self);
  DWORD ThreadMain();
  void PortLoop();
  bool OpenPort(bool after_reset);
  bool PauseUnlessQuit(DWORD milliseconds);
  bool ServeMessages(bool thread_messages);
  DWORD WaitLoop();
  bool CreateIoEvents();
  void CloseIoEvents();
  void ReleaseStartObjects();
  // Name the port in the shared block / clear it if we named it.
  void ClaimBlock();
  void ReleaseBlock();

  // Transfers.
  bool StartWrite(const BYTE* frame);
  void CompleteWrite();
  void ResetWriteState();
  void StartRead();
  void CompleteRead();
  void SetReadTimeouts(DWORD requested);
  void Watchdog();
  void ArmCommEvent();

  ContextServices* m_context = nullptr;
  const FrameFormat& m_format;
  std::string m_port_name;
  bool m_block_claimed = false;  // the shared block names our port

  HANDLE m_thread = nullptr;
  DWORD m_thread_id = 0;
  HANDLE m_ready_event = nullptr;
  std::unique_ptr<PowerBroadcastWindow> m_power_window;
  UINT_PTR m_thread_timer = 0;
  bool m_session_open = false;
  bool m_link_started = false;
  TimerTable m_timers;
  SerialPort m_port;
  CommCounters m_counters;

  IoRecord m_comm_record;
  DWORD m_event_mask = 0;

  IoRecord m_write_record;
  std::array<BYTE, 6> m_write_buffer{};
  bool m_write_in_progress = false;
  DWORD m_bytes_written = 0;
  DWORD m_last_queued = 0;
  std::array<DWORD, 3> m_completion_ticks{};
  DWORD m_completion_index = 0;
  bool m_outbound_stalled = false;
  OutboundQueue m_outbound;

  IoRecord m_read_record;
  FrameSync m_sync;
  DWORD m_bytes_read = 0;
  bool m_inbound_stalled = false;
  DWORD m_last_read = 0;
};

}  // namespace recvdev
