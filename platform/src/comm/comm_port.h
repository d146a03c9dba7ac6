// The kernel object behind a serial port handle: queues, time-outs, comm events and outstanding calls.
#pragma once

#include "base/handle_table.h"
#include "comm/backend.h"
#include "file/io_target.h"
#include "sync/event_object.h"
#include "sync/waitable.h"

#include <winplat/comm.h>
#include <winplat/fifo.h>

#include <cstdint>
#include <deque>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace winplat {

class ThreadObject;

// Internal value of an overlapped record whose call is still running.
inline constexpr ULONG_PTR kOverlappedPending = ~ULONG_PTR{0};

// A port is shared by its handle and its service thread. All fields are
// guarded by the dispatcher lock. The API methods run on the caller's
// thread, take the lock themselves and set the last error on failure.
class CommPort : public KernelObject, public IoTarget, public std::enable_shared_from_this<CommPort> {
 public:
  static constexpr ObjectKind kKind = ObjectKind::CommPort;

  // `claim` names the device for the exclusivity check; `overlapped` is
  // FILE_FLAG_OVERLAPPED of the open.
  CommPort(std::string claim, bool overlapped, std::unique_ptr<CommBackend> backend);
  ~CommPort() override;

  // Attaches the backend and starts the service thread. Opening thread.
  // 0 or an error code.
  DWORD Start();

  // IoTarget
  BOOL Read(LPVOID buffer, DWORD count, LPDWORD read, LPOVERLAPPED overlapped) override;
  BOOL Write(LPCVOID buffer, DWORD count, LPDWORD written, LPOVERLAPPED overlapped) override;
  BOOL Flush() override;

  BOOL GetState(DCB& dcb);
  BOOL SetState(const DCB& dcb);
  BOOL Setup(DWORD in_queue, DWORD out_queue);
  BOOL SetMask(DWORD mask);
  BOOL GetMask(DWORD& mask);
  BOOL WaitEvent(LPDWORD event_mask, LPOVERLAPPED overlapped);
  BOOL ClearError(LPDWORD errors, LPCOMSTAT stat);
  BOOL GetTimeouts(COMMTIMEOUTS& timeouts);
  BOOL SetTimeouts(const COMMTIMEOUTS& timeouts);
  BOOL Purge(DWORD flags);
  BOOL Escape(DWORD function);
  BOOL GetModemStatus(DWORD& status);
  BOOL Cancel();
  // The oldest note the backend left (TakeCommNote).
  BOOL TakeNote(LPSTR buffer, DWORD size);
  BOOL OverlappedResult(LPOVERLAPPED overlapped, LPDWORD transferred, BOOL wait);

  void OnHandleClosed() override;

  // For backends, dispatcher lock held.
  // Bytes received from the device; masked to the data bits, queued or
  // handed to the outstanding read.
  void ReceiveLocked(std::span<const BYTE> bytes);
  // Line errors the device or driver reported (CE_*).
  void AddErrorsLocked(DWORD errors);
  // The device's modem lines (MS_*); raises events for the lines that
  // changed, and for those in `pulsed` (changed and back, as a server's
  // delta bits report).
  void SetModemStatusLocked(DWORD status, DWORD pulsed = 0);
  DWORD ModemStatusLocked() const { return m_modem_status; }
  // Bytes of the outstanding write that may go out now (none while CTS
  // holds output); the span stays valid until CommitTxLocked or the next
  // unlock. CommitTxLocked(n) says n of them have gone.
  std::span<const BYTE> PeekTxLocked() const;
  void CommitTxLocked(std::size_t sent);
  // The device has failed for good (EIO, a closed connection): every call
  // outstanding and to come fails with `error`.
  void FailLocked(DWORD error);
  bool ClosingLocked() const { return m_closing; }
  // A line of text for the port's user about the device behind it (gone,
  // back); the oldest go once too many wait.
  void AddNoteLocked(std::string note);
  const PortSettings& SettingsLocked() const { return m_settings; }
  DWORD LinesLocked() const { return m_lines; }

  const std::string& Claim() const { return m_claim; }

 private:
  struct Call {
    bool active = false;
    LPOVERLAPPED overlapped = nullptr;
    std::shared_ptr<EventObject> event;
  };
  struct ReadCall : Call {
    BYTE* buffer = nullptr;
    DWORD count = 0;
    DWORD got = 0;
    bool first_byte_ends = false;
    DWORD interval_ms = 0;
    ClockPoint total_deadline = kNever;
    ClockPoint interval_deadline = kNever;
  };
  struct WriteCall : Call {
    std::vector<BYTE> data;
    std::size_t sent = 0;
    ClockPoint deadline = kNever;
  };
  struct EventCall : Call {
    LPDWORD mask_out = nullptr;
  };

  static DWORD ServiceMain(LPVOID parameter);
  void ServiceLoop();

  // Starts `call` with the caller's record (or `sync_record` for a
  // blocking call); false with the last error if it cannot.
  bool BeginLocked(Call& call, LPOVERLAPPED overlapped, OVERLAPPED& sync_record);
  void CompleteLocked(Call& call, DWORD error, DWORD transferred);
  // The end of an API call that began `call`: the immediate result, or
  // ERROR_IO_PENDING, or (blocking handle) the wait for completion.
  BOOL FinishCallLocked(DispatcherLock& lock, Call& call, LPOVERLAPPED overlapped, OVERLAPPED& sync_record,
                        LPDWORD transferred);
  void RaiseEventsLocked(DWORD events);
  void CheckTimeoutsLocked(ClockPoint now);
  ClockPoint NextDeadlineLocked() const;
  void AbortAllLocked(DWORD error);
  bool UsableLocked();
  DWORD ApplyLines(DWORD lines);

  const std::string m_claim;
  const bool m_overlapped;
  std::unique_ptr<CommBackend> m_backend;
  std::shared_ptr<ThreadObject> m_service;
  bool m_closed = false;

  // Dispatcher lock:
  WaitList m_completions;
  bool m_begun = false;
  bool m_closing = false;
  DWORD m_failure = 0;
  DCB m_dcb{};
  PortSettings m_settings;
  COMMTIMEOUTS m_timeouts{};
  DWORD m_lines = 0;
  DWORD m_modem_status = 0;
  DWORD m_errors = 0;
  DWORD m_event_mask = 0;
  DWORD m_event_history = 0;
  std::size_t m_in_queue_size = 4096;
  Fifo<BYTE> m_rx;
  std::deque<std::string> m_notes;
  ReadCall m_read;
  WriteCall m_write;
  EventCall m_wait;
};

// Claims a device name for one open: 0, ERROR_ACCESS_DENIED when this
// process or (for a network port) another of the user's holds it, or the
// error of the lock file.
DWORD ClaimPort(const std::string& claim);
void ReleasePort(const std::string& claim);

}  // namespace winplat
