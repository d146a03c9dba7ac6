// CommWorker: the write engine with its queue, the read engine with resynchronisation, the frame senders, the watchdog.
#include "serial/comm_worker.h"

#include "config/debug_log.h"
#include "core/context_services.h"
#include "serial/worker_errors.h"

#include <winplat/sync.h>
#include <winplat/time.h>

#include <cstring>

namespace recvdev {

namespace {

constexpr DWORD kFrame = FrameSync::kFrameSize;
// At 19200 baud a byte takes 10 bit times, about 0.52 ms, and a whole frame about 3.1 ms. A gap of
// 80 ms is therefore roughly 150 byte times and marks a broken frame.
constexpr DWORD kReadIntervalMs = 80;
constexpr DWORD kReadTotalConstantMs = 60000;
constexpr DWORD kWriteTotalConstantMs = 30000;

unsigned long Ul(DWORD value) { return static_cast<unsigned long>(value); }

}  // namespace

// StartWrite returns false only while another write is in progress; its failures are thrown. The
// frame then waits in the queue until CompleteWrite takes it. Queue space running out is fatal.
void CommWorker::QueueFrame(const BYTE* frame) {
  if (StartWrite(frame)) return;
  if (!m_outbound.Put(frame, kFrame)) throw tageCVSDErr{CVSDErrQueueFull};
}

void CommWorker::SendZeroFrame() { QueueFrame(m_format.ZeroFrame()); }

void CommWorker::SendResetPair() {
  SendZeroFrame();
  QueueFrame(m_format.ResetFrame());
}

// One write is in flight at a time, because there is one buffer and one overlapped record. The
// frame is copied into the member buffer, which must stay unchanged until the write completes;
// this also lets callers pass a temporary frame.
bool CommWorker::StartWrite(const BYTE* frame) {
  if (m_write_in_progress) return false;
  COMSTAT state{};
  QueryCommState(state);
  if (state.cbOutQue != 0) Log("WARNING: Outqueue has %lu bytes before write\n", Ul(state.cbOutQue));

  std::memcpy(m_write_buffer.data(), frame, kFrame);
  m_last_queued = GetTickCount();
  m_write_record.overlapped.Offset = 0;
  m_write_record.overlapped.OffsetHigh = 0;
  m_bytes_written = 0;

  DWORD written = 0;
  if (m_port.WriteFile(m_write_buffer.data(), kFrame, &written, &m_write_record.overlapped)) {
    Log("WriteFile() completed immediately.  Allowing Overlap\n");
    // An immediate completion is made to look like a delayed one: the set event wakes WaitLoop,
    // and CompleteWrite does the bookkeeping in both cases.
    SetEvent(m_write_record.Event());
  } else {
    const DWORD error = GetLastError();
    if (error != ERROR_IO_PENDING) {
      Log("ERROR: WriteFile failure code %lu\n", Ul(error));
      throw tageCVSDErr{CVSDErrWriteIssue};
    }
  }
  // Set before OnWriteStarted, so a frame sent from that call is queued and does not overwrite the
  // buffer in use.
  m_write_in_progress = true;
  OnWriteStarted();
  return true;
}

// Runs when the write event is set, so the result is fetched without waiting. A full frame records
// its completion time. A short one is not sent again; the stall is logged and dumped once, until a
// full write ends it.
void CommWorker::CompleteWrite() {
  DWORD written = 0;
  if (!m_port.GetOverlappedResult(&m_write_record.overlapped, &written, FALSE)) {
    const DWORD error = GetLastError();
    Log("WriteFile GetOverlappedResult() error %lu.\n", Ul(error));
    DumpCommState();
    throw tageCVSDErr{CVSDErrWriteResult};
  }
  m_bytes_written = written;
  if (written == kFrame) {
    if (m_outbound_stalled) {
      m_outbound_stalled = false;
      Log("Outbound data transfer resumed\n");
    }
    m_completion_ticks[m_completion_index] = GetTickCount();
    m_completion_index = (m_completion_index + 1) % m_completion_ticks.size();
  } else {
    // The write time-out ended a write that CTS held back: the frame is dropped.
    if (!m_outbound_stalled) {
      m_outbound_stalled = true;
      Log("WARNING: Timed out waiting for Outbound data to transfer\n");
      DumpCommState();
    }
    m_port.PurgeComm(PURGE_TXCLEAR);
  }
  // Cleared before the next frame is taken, since StartWrite refuses while it is set and the
  // refusal below is fatal. The byte counter also includes what a short write got out.
  m_write_in_progress = false;
  m_counters.bytes_written += written;
  OnWriteComplete();

  if (m_outbound.Count() != 0) {
    // Frames enter the queue whole, so its length must be a multiple of 6. A length of 10 would
    // leave 4 bytes over and shift every later frame, so the worker stops instead.
    if (m_outbound.Count() % kFrame != 0) {
      Log("ERROR: Illegal write buff length %lu.\n", Ul(m_outbound.Count()));
      throw tageCVSDErr{CVSDErrPartialFrame};
    }
    BYTE frame[kFrame];
    m_outbound.Get(frame, kFrame);
    if (!StartWrite(frame)) throw tageCVSDErr{CVSDErrFrameRefused};
  } else if (!ResetEvent(m_write_record.Event())) {
    // The event stays set until the queue is found empty, so a frame queued
    // by OnWriteComplete is taken in this same wake-up.
    throw tageCVSDErr{CVSDErrWriteEventClear};
  }
}

// Must run before the first send after each opening of the port. After a watchdog reset
// m_write_in_progress can still be true, and the next frame would then wait for a completion that
// never comes. The outbound queue is not touched: frames still in it go out after the first new
// write completes.
void CommWorker::ResetWriteState() {
  const DWORD now = GetTickCount();
  m_write_in_progress = false;
  m_last_queued = now;
  m_completion_ticks.fill(now);
  m_completion_index = 0;
  m_bytes_written = 0;
  m_outbound_stalled = false;
  ResetEvent(m_write_record.Event());
}

// Drops any half-built frame from before a port reset and restarts the clock that Watchdog
// measures, which would otherwise demand another reset at once.
void CommWorker::StartRead() {
  m_sync.Restart();
  m_inbound_stalled = false;
  m_last_read = GetTickCount();
  ResetEvent(m_read_record.Event());
  // Runs under the all-zero time-outs of ConfigurePort: it completes only
  // once a whole frame has come.
  DWORD got = 0;
  if (!m_port.ReadFile(m_sync.ReadTarget(), m_sync.Requested(), &got, &m_read_record.overlapped) &&
      GetLastError() != ERROR_IO_PENDING) {
    throw tageCVSDErr{CVSDErrReadIssue};
  }
}

// The total read time-out is multiplier times bytes requested plus the constant. A full frame gets
// 0 * 6 + 60000 = 60000 ms; a read of 2 bytes to regain sync gets 80 * 2 + 60000 = 60160 ms. The
// interval time-out starts to count only after the first byte. Writes get 30 seconds in total,
// whatever their length.
void CommWorker::SetReadTimeouts(DWORD requested) {
  COMMTIMEOUTS timeouts{};
  timeouts.ReadIntervalTimeout = kReadIntervalMs;
  timeouts.ReadTotalTimeoutMultiplier = requested < kFrame ? kReadIntervalMs : 0;
  timeouts.ReadTotalTimeoutConstant = kReadTotalConstantMs;
  timeouts.WriteTotalTimeoutMultiplier = 0;
  timeouts.WriteTotalTimeoutConstant = kWriteTotalConstantMs;
  if (!m_port.SetCommTimeouts(&timeouts)) throw tageCVSDErr{CVSDErrTimeouts};
}

// Handles the finished read, then issues the next one, and repeats while reads complete at once.
// On a normal exit exactly one read is left pending, and its event brings WaitLoop back here.
void CommWorker::CompleteRead() {
  DWORD got = 0;
  if (!m_port.GetOverlappedResult(&m_read_record.overlapped, &got, FALSE)) throw tageCVSDErr{CVSDErrReadResult};
  m_bytes_read = got;

  BOOL immediate = FALSE;
  DWORD error = 0;
  DWORD passes = 0;
  do {
    ++passes;
    m_last_read = GetTickCount();
    m_counters.bytes_read += m_bytes_read;
    if (m_bytes_read != 0) {
      if (m_inbound_stalled) Log("Inbound data detected\n");
      m_inbound_stalled = false;
    }

    // Taken before the partial data is dropped or the frame examined, because both can change what
    // the next read asks for.
    const DWORD requested = m_sync.Requested();
    if (m_bytes_read == 0) {
      // The 60-second total time-out: nothing came.
      ++m_counters.zero_reads;
      m_sync.DropPartial();
      // Each time-out is counted, but a silence is logged only once: three minutes without data
      // add about three zero reads and one warning. The next bytes to arrive log the end of the
      // stall and allow a new warning.
      if (!m_inbound_stalled) {
        Log("WARNING: Timed out waiting for Inbound data\n");
        DumpCommState();
        m_inbound_stalled = true;
      }
      COMSTAT state{};
      QueryCommState(state);
      if (state.cbInQue != 0) Log("WARNING: Zero read with bytes in queue\n");
    } else if (m_bytes_read < requested) {
      // The 80 ms gap ended the read: the partial frame is dropped.
      Log("WARNING: Only %lu bytes read after requesting %lu.  Data = ", Ul(m_bytes_read), Ul(requested));
      m_context->Log().HexDump(m_sync.ReadTarget(), m_bytes_read);
      Log("\n");
      ++m_counters.incomplete_reads;
      m_sync.DropPartial();
      OnShortRead();
    } else {
      // Examine decides with IsValidFrame whether the bytes form a frame. Only an accepted frame
      // reaches OnFrame; an invalid one is counted and logged just when sync is first reported
      // lost.
      const FrameSync::Outcome outcome = m_sync.Examine([this](const BYTE* frame) { return IsValidFrame(frame); });
      if (outcome.kind == FrameSync::Kind::Frame) {
        ++m_counters.good_frames;
        if (outcome.resynced) Log("Discarded %lu bytes to resync\n", Ul(outcome.discarded));
        OnFrame(outcome.frame.data());
      } else if (outcome.kind == FrameSync::Kind::Invalid && outcome.lost_sync) {
        ++m_counters.sync_losses;
        Log("WARNING: Lost read sync on ");
        m_context->Log().HexDump(outcome.frame.data(), kFrame);
        Log("\n");
      }
    }

    if (m_sync.Requested() == 0) Log("ERROR: No bytes were requested!\n");
    // Set again before each read, because the number of bytes wanted changes while sync is being
    // regained. This also ends the time without time-outs that ConfigurePort set up.
    SetReadTimeouts(m_sync.Requested());
    got = 0;
    immediate = m_port.ReadFile(m_sync.ReadTarget(), m_sync.Requested(), &got, &m_read_record.overlapped);
    if (immediate) {
      m_bytes_read = got;
    } else {
      error = GetLastError();
    }
  } while (immediate && passes < kMaxReadPasses);

  // The last read has finished but is not yet handled or counted. Its event must be set, or
  // nothing would wake WaitLoop to fetch it; the next CompleteRead gets its result again through
  // GetOverlappedResult.
  if (immediate) {
    // Messages get their turn; the data waits for the next wake-up.
    Log("WARNING: Max consecutive read count hit\n");
    if (WaitForSingleObject(m_read_record.Event(), 0) != WAIT_OBJECT_0) {
      Log("ERROR: Event not signalled on ReadFile complete\n");
      throw tageCVSDErr{CVSDErrReadWithoutEvent};
    }
  } else if (error != ERROR_IO_PENDING) {
    Log("ERROR: ReadFile failed return code %lu\n", Ul(error));
    throw tageCVSDErr{CVSDErrReadIssue};
  }
}

// Runs on WM_TIMER and catches requests whose events never arrive. Differences are unsigned, so a
// wrap does no harm: from 0xFFFFFFF0 to 0x10 is 32 ms. The exception leaves WaitLoop and makes
// PortLoop reopen the port.
void CommWorker::Watchdog() {
  const DWORD now = GetTickCount();
  if (m_write_in_progress && now - m_last_queued > kWriteWatchdogMs) {
    Log("ERROR: Watchdog detects WriteFile did not signal in over %lums\n", Ul(now - m_last_queued));
    throw tageCVSDResetPort{CVSDResetPort};
  }
  // Completed reads move m_last_read on, zero reads included. The first read after opening has no
  // time-out, so a receiver that sends no whole frame within the limit also leads to a port reset.
  if (now - m_last_read > kReadWatchdogMs) {
    Log("ERROR: Watchdog detects ReadFile did not signal in over %lums\n", Ul(now - m_last_read));
    throw tageCVSDResetPort{CVSDResetPort};
  }
}

}  // namespace recvdev
