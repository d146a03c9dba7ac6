// The serial port object: its service thread, outstanding reads, writes and event waits, their time-outs and completions.
#include "comm/comm_port.h"

#include "base/errno_map.h"
#include "file/share_lock.h"
#include "sync/thread_object.h"

#include <winplat/base.h>
#include <winplat/sync.h>

#include <fcntl.h>
#include <pthread.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <map>
#include <mutex>
#include <string>

namespace winplat {

namespace {

// The devices this process holds open, each with its lock file when it has
// one. The tty backend adds TIOCEXCL for other processes; a network port
// holds a lock file that the user's other processes see (an in-process
// device model is this process's alone).
struct HeldClaim {
  int fd = -1;        // the locked file, or -1
  std::string path;   // its name in the user's lock directory
};

struct OpenPortClaims {
  // ClaimPort holds this while it takes the lock file too, so looking for a claim and recording it
  // are one step for two threads opening the same device.
  std::mutex mutex;
  std::map<std::string, HeldClaim> held;
  static OpenPortClaims& Instance() {
    static OpenPortClaims claims;
    return claims;
  }
};

// Whether `fd` is still the file named `path`: a holder that lets go
// removes the name, so a lock taken on a file opened just before holds
// nothing.
bool StillNamed(int fd, const std::string& path) {
  struct stat open_file {};
  struct stat named {};
  if (::fstat(fd, &open_file) != 0 || ::stat(path.c_str(), &named) != 0) return false;
  // Device and inode together identify a file, so a new file made under the same name is told
  // apart from the one that is open.
  return open_file.st_dev == named.st_dev && open_file.st_ino == named.st_ino;
}

// No lock file when the claim needs none; else the locked file, or the
// error (ERROR_ACCESS_DENIED: another process holds it). The lock goes with
// the descriptor, also when its process dies; the file exists only while
// someone holds it (or one who held it died).
DWORD LockAcrossProcesses(const std::string& claim, HeldClaim& held) {
  // Other claims succeed with `fd` left at -1, which tells ReleasePort that there is no file to
  // remove.
  if (claim.rfind("rfc2217:", 0) != 0) return 0;
  std::string path;
  if (!UserLockDirectory(path)) return ErrorFromErrno(errno);
  path += "/port-";
  // Everything but letters and digits becomes a percent sign and two hex digits, so the claim
  // cannot add a directory separator and two claims cannot share a name. "rfc2217:host:23" becomes
  // "rfc2217%3ahost%3a23". The escape with its terminator fills the four bytes exactly.
  for (unsigned char c : claim) {
    char escaped[4] = {static_cast<char>(c), '\0'};
    if (!std::isalnum(c)) std::snprintf(escaped, sizeof escaped, "%%%02x", c);
    path += escaped;
  }
  path += ".lock";
  for (;;) {
    // Without O_EXCL, a file left by a process that died is simply reused, as its lock went with
    // it. O_CLOEXEC keeps a program started later from inheriting the descriptor, and with it the
    // lock.
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return ErrorFromErrno(errno);
    int rc;
    do {
      // LOCK_NB makes an open of a port in use fail at once instead of waiting for its holder;
      // only an interrupting signal leads to another try.
      rc = ::flock(fd, LOCK_EX | LOCK_NB);
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) {
      // The error is worked out before close(), which may overwrite errno.
      const DWORD error = errno == EWOULDBLOCK ? ERROR_ACCESS_DENIED : ErrorFromErrno(errno);
      ::close(fd);
      return error;
    }
    if (StillNamed(fd, path)) {
      held.fd = fd;
      held.path = path;
      return 0;
    }
    ::close(fd);  // its holder let go and removed it meanwhile: take the new one
  }
}

ClockPoint DeadlineAfterMs64(std::uint64_t ms) {
  // Past ~292 years the deadline never comes anyway.
  constexpr std::uint64_t kMaxMs = 1ull << 53;
  if (ms >= kMaxMs) return kNever;
  return DeadlineAfter(std::chrono::milliseconds(static_cast<std::int64_t>(ms)));
}

DWORD EventsForModemChange(DWORD changed) {
  DWORD events = 0;
  if (changed & MS_CTS_ON) events |= EV_CTS;
  if (changed & MS_DSR_ON) events |= EV_DSR;
  if (changed & MS_RLSD_ON) events |= EV_RLSD;
  if (changed & MS_RING_ON) events |= EV_RING;
  return events;
}

// Looks up and resets an overlapped record's event before the call starts,
// as the original does; outside the dispatcher lock because Reset takes it.
bool PrepareEvent(LPOVERLAPPED overlapped, bool port_overlapped, std::shared_ptr<EventObject>& event) {
  // A port opened without FILE_FLAG_OVERLAPPED ignores the record, as BeginLocked does, so its
  // event is neither looked up nor reset.
  if (!port_overlapped || overlapped == nullptr || overlapped->hEvent == nullptr) return true;
  // The call keeps this reference, so the event can still be signalled if its handle is closed
  // while the call is pending.
  event = HandleTable::Instance().LookupAs<EventObject>(overlapped->hEvent);
  if (!event) return false;
  event->Reset();
  return true;
}

}  // namespace

DWORD ClaimPort(const std::string& claim) {
  OpenPortClaims& claims = OpenPortClaims::Instance();
  std::lock_guard<std::mutex> guard(claims.mutex);
  // For claims without a lock file this map is what refuses a second open within the process.
  if (claims.held.count(claim) != 0) return ERROR_ACCESS_DENIED;
  HeldClaim held;
  if (DWORD error = LockAcrossProcesses(claim, held); error != 0) return error;
  claims.held.emplace(claim, std::move(held));
  return 0;
}

void ReleasePort(const std::string& claim) {
  OpenPortClaims& claims = OpenPortClaims::Instance();
  std::lock_guard<std::mutex> guard(claims.mutex);
  const auto it = claims.held.find(claim);
  // Releasing a claim that is not held does nothing.
  if (it == claims.held.end()) return;
  // Removed while still locked: a newcomer that opened it meanwhile finds
  // its name gone once it has the lock, and makes a new one.
  if (it->second.fd >= 0) {
    ::unlink(it->second.path.c_str());
    ::close(it->second.fd);
  }
  claims.held.erase(it);
}

CommPort::CommPort(std::string claim, bool overlapped, std::unique_ptr<CommBackend> backend)
    : KernelObject(kKind), m_claim(std::move(claim)), m_overlapped(overlapped), m_backend(std::move(backend)) {
  m_dcb.DCBlength = sizeof(DCB);
  m_dcb.BaudRate = CBR_9600;
  m_dcb.fBinary = 1;
  m_dcb.ByteSize = 8;
  m_dcb.Parity = NOPARITY;
  m_dcb.StopBits = ONESTOPBIT;
  m_dcb.XonChar = 0x11;
  m_dcb.XoffChar = 0x13;
  m_settings.format = LoopbackLineSettings{};
}

// Covers a port that never went through CloseHandle, such as one whose Start failed. The service
// thread uses a raw pointer to the port, so it must have ended before the members go.
CommPort::~CommPort() {
  if (!m_closed) OnHandleClosed();
}

// The device is opened, formatted and given its line states before the service thread exists, so
// these steps need no care about Serve. Any error is returned as it is; the caller then drops the
// port, and its destructor does the closing.
DWORD CommPort::Start() {
  if (DWORD error = m_backend->Attach(*this); error != 0) return error;
  if (DWORD error = m_backend->ApplySettings(m_settings); error != 0) return error;
  if (DWORD error = m_backend->SetLines(0); error != 0) return error;
  HANDLE thread = CreateThread(nullptr, 0, &CommPort::ServiceMain, this, 0, nullptr);
  if (thread == nullptr) return GetLastError();
  // The thread object is kept in place of the handle: closing the handle does not end the thread,
  // and OnHandleClosed needs something to wait on.
  m_service = HandleTable::Instance().LookupAs<ThreadObject>(thread);
  CloseHandle(thread);
  // Once CreateFileA returns, the device has heard of the open, so every
  // later call reaches it in order.
  DispatcherLock lock = LockDispatcher();
  BlockUntil(lock, m_completions, kNever, [&] { return m_begun; });
  return 0;
}

DWORD CommPort::ServiceMain(LPVOID parameter) {
  // Named for top -H and the per-thread figures in /proc.
  ::pthread_setname_np(::pthread_self(), "comm-service");
  static_cast<CommPort*>(parameter)->ServiceLoop();
  return 0;
}

// Each round completes the calls that have timed out, works out the next time-out and lets the
// backend work until then. The closing flag is first tested after Begin, so Begin and Finish both
// run even if the port is closed at once.
void CommPort::ServiceLoop() {
  m_backend->Begin();
  {
    DispatcherLock lock = LockDispatcher();
    m_begun = true;
    m_completions.NotifyAllLocked();
  }
  for (;;) {
    ClockPoint deadline;
    {
      DispatcherLock lock = LockDispatcher();
      if (m_closing) break;
      // Expired calls go first; otherwise NextDeadlineLocked would hand Serve a deadline already
      // past.
      CheckTimeoutsLocked(ClockNow());
      deadline = NextDeadlineLocked();
    }
    // Runs without the dispatcher lock. A WakeLocked that falls between the unlock and this call
    // is not lost, because backends must let it end the next Serve too.
    m_backend->Serve(deadline);
  }
  m_backend->Finish();
}

// The order matters: refuse new calls, end the outstanding ones, get the service thread out of
// Serve, wait for it, and only then release the claim. Releasing earlier would let another opener
// reach the device while this thread still uses it.
void CommPort::OnHandleClosed() {
  if (m_closed) return;
  m_closed = true;
  {
    DispatcherLock lock = LockDispatcher();
    // Set under the same lock as the abort, so no call can begin in between and be left pending on
    // a closed port.
    m_closing = true;
    AbortAllLocked(ERROR_OPERATION_ABORTED);
    m_backend->WakeLocked();
  }
  m_backend->Shutdown();
  if (m_service) {
    Waitable* objects[] = {m_service.get()};
    // Waits with the dispatcher lock released, since the service thread needs that lock to see the
    // closing flag. The pointer is null when Start failed before making the thread.
    WaitForWaitables(objects, WaitMode::All, kNever);
    m_service.reset();
  }
  ReleasePort(m_claim);
}

bool CommPort::UsableLocked() {
  if (m_closing) {
    SetLastError(ERROR_INVALID_HANDLE);
    return false;
  }
  // A failure stays: calls that come after FailLocked keep getting the stored error.
  if (m_failure != 0) {
    SetLastError(m_failure);
    return false;
  }
  return true;
}

// Claims the slot for one call. Read, write and event wait have a slot each, so one of each may be
// outstanding, and a second of the same kind gets ERROR_BUSY. The caller fills in the rest of the
// slot under the same lock.
bool CommPort::BeginLocked(Call& call, LPOVERLAPPED overlapped, OVERLAPPED& sync_record) {
  // A synchronous port ignores the caller's record and uses one on the calling thread's stack, so
  // both modes complete in the same way.
  LPOVERLAPPED record = m_overlapped ? overlapped : &sync_record;
  if (record == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  if (call.active) {
    SetLastError(ERROR_BUSY);
    return false;
  }
  // Internal doubles as the state of the call: pending until CompleteLocked replaces it with 0 or
  // an error code.
  record->Internal = kOverlappedPending;
  record->InternalHigh = 0;
  call.active = true;
  call.overlapped = record;
  return true;
}

// The normal end of every call, by success, time-out or abort. An inactive slot is left alone, so
// callers need not check first.
void CommPort::CompleteLocked(Call& call, DWORD error, DWORD transferred) {
  if (!call.active) return;
  // The count is stored before the status, since the status leaving its pending value marks the
  // record as finished.
  call.overlapped->InternalHigh = transferred;
  call.overlapped->Internal = error;
  if (call.event) call.event->SetLocked();
  call.active = false;
  call.overlapped = nullptr;
  call.event.reset();
  // All blocked callers share this one condition, so all are woken and each tests its own record.
  m_completions.NotifyAllLocked();
}

// Turns the record into the API result. A call that completed at once returns its outcome even on
// an overlapped port; a pending one returns ERROR_IO_PENDING there and blocks on a synchronous
// port.
BOOL CommPort::FinishCallLocked(DispatcherLock& lock, Call& call, LPOVERLAPPED overlapped, OVERLAPPED& sync_record,
                                LPDWORD transferred) {
  LPOVERLAPPED record = m_overlapped ? overlapped : &sync_record;
  if (record->Internal == kOverlappedPending) {
    // The service thread may be blocked until an older deadline; it must take in the new call's
    // time-out or bytes.
    m_backend->WakeLocked();
    if (m_overlapped) {
      SetLastError(ERROR_IO_PENDING);
      return FALSE;
    }
    try {
      // Tests this call's own record, not `call.active`: once this call is done, another thread
      // may have started a new one in the same slot.
      BlockUntil(lock, m_completions, kNever, [&] { return sync_record.Internal != kOverlappedPending; });
    } catch (...) {
      // The record lives on this stack: the call must not outlive it.
      if (call.active && call.overlapped == &sync_record) {
        call.active = false;
        call.overlapped = nullptr;
        call.event.reset();
      }
      throw;
    }
  }
  if (transferred != nullptr) *transferred = static_cast<DWORD>(record->InternalHigh);
  const DWORD error = static_cast<DWORD>(record->Internal);
  if (error != 0) {
    SetLastError(error);
    return FALSE;
  }
  return TRUE;
}

// Takes queued bytes first, then lets the time-out settings decide whether to wait for more. While
// the read is pending, ReceiveLocked writes straight into the caller's buffer, so that must stay
// valid until completion.
BOOL CommPort::Read(LPVOID buffer, DWORD count, LPDWORD read, LPOVERLAPPED overlapped) {
  if (read != nullptr) *read = 0;
  if (buffer == nullptr && count > 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::shared_ptr<EventObject> event;
  if (!PrepareEvent(overlapped, m_overlapped, event)) return FALSE;
  OVERLAPPED sync_record{};
  DispatcherLock lock = LockDispatcher();
  if (!UsableLocked() || !BeginLocked(m_read, overlapped, sync_record)) return FALSE;
  m_read.event = std::move(event);
  m_read.buffer = static_cast<BYTE*>(buffer);
  m_read.count = count;
  m_read.got = 0;
  m_read.first_byte_ends = false;
  m_read.interval_ms = 0;
  m_read.total_deadline = kNever;
  m_read.interval_deadline = kNever;
  // Emptying the queue before the read can wait keeps the bytes in order, since later arrivals go
  // directly to the buffer.
  while (m_read.got < count && !m_rx.empty()) {
    m_read.buffer[m_read.got++] = m_rx.front();
    m_rx.pop_front();
  }

  const COMMTIMEOUTS& t = m_timeouts;
  // Also true for a count of 0, which therefore completes without waiting.
  bool done = m_read.got == count;
  if (!done && t.ReadIntervalTimeout == MAXDWORD) {
    if (t.ReadTotalTimeoutMultiplier == 0 && t.ReadTotalTimeoutConstant == 0) {
      // These settings mean never wait: the read succeeds with whatever was queued, even nothing.
      done = true;
    } else if (t.ReadTotalTimeoutMultiplier == MAXDWORD && t.ReadTotalTimeoutConstant != 0 &&
               t.ReadTotalTimeoutConstant != MAXDWORD) {
      // Returns at once if anything was queued, else waits for the first arrival. With a constant
      // of 500, a byte after 200 ms ends the read with a count of 1; silence ends it at 500 ms
      // with 0.
      done = m_read.got > 0;
      m_read.first_byte_ends = true;
      m_read.total_deadline = DeadlineAfterMs64(t.ReadTotalTimeoutConstant);
    }
  }
  if (!done && !m_read.first_byte_ends) {
    if (t.ReadTotalTimeoutMultiplier != 0 || t.ReadTotalTimeoutConstant != 0) {
      // A multiplier of 2, a count of 100 and a constant of 50 give 250 ms. The sum is taken in 64
      // bits, where it fits even for the largest DWORD values.
      const std::uint64_t total_ms =
          std::uint64_t{t.ReadTotalTimeoutMultiplier} * count + t.ReadTotalTimeoutConstant;
      m_read.total_deadline = DeadlineAfterMs64(total_ms);
    }
    if (t.ReadIntervalTimeout != 0 && t.ReadIntervalTimeout != MAXDWORD) {
      m_read.interval_ms = t.ReadIntervalTimeout;
      // The gap between bytes is timed only after a first byte. With nothing received and no total
      // time-out, the read waits without limit.
      if (m_read.got > 0) m_read.interval_deadline = DeadlineAfterMs64(m_read.interval_ms);
    }
  }
  if (done) CompleteLocked(m_read, 0, m_read.got);
  return FinishCallLocked(lock, m_read, overlapped, sync_record, read);
}

BOOL CommPort::Write(LPCVOID buffer, DWORD count, LPDWORD written, LPOVERLAPPED overlapped) {
  if (written != nullptr) *written = 0;
  if (buffer == nullptr && count > 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::shared_ptr<EventObject> event;
  if (!PrepareEvent(overlapped, m_overlapped, event)) return FALSE;
  OVERLAPPED sync_record{};
  DispatcherLock lock = LockDispatcher();
  if (!UsableLocked() || !BeginLocked(m_write, overlapped, sync_record)) return FALSE;
  m_write.event = std::move(event);
  const BYTE* bytes = static_cast<const BYTE*>(buffer);
  // The bytes are copied, so the caller may reuse its buffer as soon as the call returns, even
  // while the write is pending.
  m_write.data.assign(bytes, bytes + count);
  m_write.sent = 0;
  m_write.deadline = kNever;
  const COMMTIMEOUTS& t = m_timeouts;
  if (t.WriteTotalTimeoutMultiplier != 0 || t.WriteTotalTimeoutConstant != 0) {
    m_write.deadline =
        DeadlineAfterMs64(std::uint64_t{t.WriteTotalTimeoutMultiplier} * count + t.WriteTotalTimeoutConstant);
  }
  // With no bytes to send, the backend would have nothing to commit, so an empty write is
  // completed here.
  if (count == 0) CompleteLocked(m_write, 0, 0);
  return FinishCallLocked(lock, m_write, overlapped, sync_record, written);
}

BOOL CommPort::Flush() {
  // A write completes only once its bytes have gone, so nothing is buffered.
  DispatcherLock lock = LockDispatcher();
  return UsableLocked() ? TRUE : FALSE;
}

BOOL CommPort::WaitEvent(LPDWORD event_mask, LPOVERLAPPED overlapped) {
  if (event_mask == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::shared_ptr<EventObject> event;
  if (!PrepareEvent(overlapped, m_overlapped, event)) return FALSE;
  OVERLAPPED sync_record{};
  DispatcherLock lock = LockDispatcher();
  if (!UsableLocked()) return FALSE;
  // With an empty mask RaiseEventsLocked filters out everything, so the wait could not end by an
  // event.
  if (m_event_mask == 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (!BeginLocked(m_wait, overlapped, sync_record)) return FALSE;
  m_wait.event = std::move(event);
  // RaiseEventsLocked writes through this pointer later, so for a pending wait it must stay valid
  // until completion.
  m_wait.mask_out = event_mask;
  *event_mask = 0;
  // Events raised since the last wait are delivered at once and cleared, so one that falls between
  // two waits is not lost.
  if (m_event_history != 0) {
    *event_mask = m_event_history;
    m_event_history = 0;
    CompleteLocked(m_wait, 0, 0);
  }
  return FinishCallLocked(lock, m_wait, overlapped, sync_record, nullptr);
}

BOOL CommPort::Cancel() {
  DispatcherLock lock = LockDispatcher();
  if (!UsableLocked()) return FALSE;
  AbortAllLocked(ERROR_OPERATION_ABORTED);
  return TRUE;
}

BOOL CommPort::TakeNote(LPSTR buffer, DWORD size) {
  if (buffer == nullptr || size == 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  DispatcherLock lock = LockDispatcher();
  // Tests only for closing, not for a stored failure, so notes can still be read after the device
  // has failed.
  if (m_closing) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  if (m_notes.empty()) {
    SetLastError(ERROR_NO_MORE_ITEMS);
    return FALSE;
  }
  const std::string& note = m_notes.front();
  // Leaves room for the terminator: a note of 10 characters in a buffer of 8 yields 7. The note is
  // then removed, so the rest cannot be fetched by a second call.
  const std::size_t length = std::min<std::size_t>(note.size(), size - 1);
  std::copy_n(note.begin(), length, buffer);
  buffer[length] = '\0';
  m_notes.pop_front();
  return TRUE;
}

void CommPort::AddNoteLocked(std::string note) {
  constexpr std::size_t kMaxNotes = 32;
  // At the limit the oldest note makes way for the new one.
  if (m_notes.size() == kMaxNotes) m_notes.pop_front();
  m_notes.push_back(std::move(note));
}

// Works from the record alone and does not ask whether the port is usable, so the result of a call
// ended by a close or failure can still be collected.
BOOL CommPort::OverlappedResult(LPOVERLAPPED overlapped, LPDWORD transferred, BOOL wait) {
  if (overlapped == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  DispatcherLock lock = LockDispatcher();
  if (overlapped->Internal == kOverlappedPending) {
    if (!wait) {
      if (transferred != nullptr) *transferred = 0;
      SetLastError(ERROR_IO_INCOMPLETE);
      return FALSE;
    }
    BlockUntil(lock, m_completions, kNever, [&] { return overlapped->Internal != kOverlappedPending; });
  }
  if (transferred != nullptr) *transferred = static_cast<DWORD>(overlapped->InternalHigh);
  const DWORD error = static_cast<DWORD>(overlapped->Internal);
  if (error != 0) {
    SetLastError(error);
    return FALSE;
  }
  return TRUE;
}

// Aborted calls still report the bytes they moved. The counts of inactive slots may be left over
// from earlier calls, but CompleteLocked ignores those slots.
void CommPort::AbortAllLocked(DWORD error) {
  CompleteLocked(m_read, error, m_read.got);
  CompleteLocked(m_write, error, static_cast<DWORD>(m_write.sent));
  CompleteLocked(m_wait, error, 0);
}

void CommPort::FailLocked(DWORD error) {
  // The first error is kept; a later one does not hide the cause.
  if (m_failure == 0) m_failure = error;
  AbortAllLocked(m_failure);
}

void CommPort::ReceiveLocked(std::span<const BYTE> bytes) {
  if (bytes.empty()) return;
  // A tty or a server may hand over the unused high bits; the caller asked
  // for ByteSize bits.
  const BYTE mask = static_cast<BYTE>((1u << m_settings.format.data_bits) - 1u);
  DWORD errors = 0;
  for (BYTE byte : bytes) {
    // With 7 data bits the mask is 0x7F, so 0xC1 arrives as 0x41.
    const BYTE value = byte & mask;
    // Tested anew for each byte, because the read may complete partway: if it wants 2 bytes and 5
    // arrive, 2 go to its buffer and 3 to the queue.
    if (m_read.active && m_read.got < m_read.count) {
      m_read.buffer[m_read.got++] = value;
      if (m_read.got == m_read.count || m_read.first_byte_ends) {
        CompleteLocked(m_read, 0, m_read.got);
      } else if (m_read.interval_ms != 0) {
        // Each byte restarts the interval, so it limits the gap between bytes and not the whole
        // read.
        m_read.interval_deadline = DeadlineAfterMs64(m_read.interval_ms);
      }
    } else if (m_rx.size() < m_in_queue_size) {
      m_rx.push_back(value);
    } else {
      // A byte that finds the queue full is dropped, and the loss is kept in the port's error
      // bits.
      errors |= CE_RXOVER;
    }
  }
  m_errors |= errors;
  RaiseEventsLocked(EV_RXCHAR);
}

void CommPort::AddErrorsLocked(DWORD errors) {
  if (errors == 0) return;
  m_errors |= errors;
  DWORD events = 0;
  if (errors & (CE_FRAME | CE_OVERRUN | CE_RXPARITY)) events |= EV_ERR;
  if (errors & CE_BREAK) events |= EV_BREAK;
  RaiseEventsLocked(events);
}

void CommPort::SetModemStatusLocked(DWORD status, DWORD pulsed) {
  status &= MS_CTS_ON | MS_DSR_ON | MS_RING_ON | MS_RLSD_ON;
  // A line that went on and off again between two reports ends with an unchanged status, which the
  // XOR misses; `pulsed` adds it. A short ring therefore raises EV_RING even though the stored
  // status stays the same.
  const DWORD changed = (status ^ m_modem_status) | (pulsed & (MS_CTS_ON | MS_DSR_ON | MS_RING_ON | MS_RLSD_ON));
  if (changed == 0) return;
  m_modem_status = status;
  // A write held back by CTS may now be able to go, so the service thread has to look again.
  if ((changed & MS_CTS_ON) && m_write.active) m_backend->WakeLocked();
  RaiseEventsLocked(EventsForModemChange(changed));
}

// The bytes still to send, or none when no write is active or CTS holds the output. The span
// points into the write's own buffer, which a later Write replaces.
std::span<const BYTE> CommPort::PeekTxLocked() const {
  if (!m_write.active) return {};
  if (m_settings.cts_flow && (m_modem_status & MS_CTS_ON) == 0) return {};
  return std::span<const BYTE>(m_write.data).subspan(m_write.sent);
}

void CommPort::CommitTxLocked(std::size_t sent) {
  // The write may have timed out or been aborted since its bytes were peeked.
  if (!m_write.active) return;
  m_write.sent = std::min(m_write.data.size(), m_write.sent + sent);
  if (m_write.sent == m_write.data.size()) {
    CompleteLocked(m_write, 0, static_cast<DWORD>(m_write.sent));
    RaiseEventsLocked(EV_TXEMPTY);
  }
}

// Events outside the mask are discarded. The others complete a pending wait or stay in the history
// for the next one.
void CommPort::RaiseEventsLocked(DWORD events) {
  events &= m_event_mask;
  if (events == 0) return;
  m_event_history |= events;
  if (m_wait.active) {
    *m_wait.mask_out = m_event_history;
    m_event_history = 0;
    CompleteLocked(m_wait, 0, 0);
  }
}

// A time-out is not an error: the call completes with 0 and a short count, which the caller has to
// check.
void CommPort::CheckTimeoutsLocked(ClockPoint now) {
  if (m_read.active && (now >= m_read.total_deadline || now >= m_read.interval_deadline)) {
    CompleteLocked(m_read, 0, m_read.got);
  }
  if (m_write.active && now >= m_write.deadline) {
    // What has not gone by the time-out is dropped with the write.
    CompleteLocked(m_write, 0, static_cast<DWORD>(m_write.sent));
  }
}

// Only active calls count, since an idle slot may still hold the deadline of an earlier call. With
// none active the result is kNever, and Serve runs until woken or until it has work.
ClockPoint CommPort::NextDeadlineLocked() const {
  ClockPoint next = kNever;
  if (m_read.active) next = std::min({next, m_read.total_deadline, m_read.interval_deadline});
  if (m_write.active) next = std::min(next, m_write.deadline);
  return next;
}

}  // namespace winplat
