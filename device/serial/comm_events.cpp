// CommWorker: the comm event wait, line error decoding and counting, the comm state query and dump, the fatal box.
#include "serial/comm_worker.h"

#include "config/debug_log.h"
#include "core/context_services.h"
#include "serial/worker_errors.h"

#include <winplat/sync.h>
#include <winplat/time.h>

#include <cstring>

namespace recvdev {

namespace {

unsigned long Ul(DWORD value) { return static_cast<unsigned long>(value); }

// Ties one line error bit to its log text and to the counter it raises, held as a pointer to a
// CommCounters member so that one loop can serve all entries.
struct ErrorBit {
  DWORD bit;
  const char* text;
  DWORD CommCounters::*counter;  // null: no counter
};

// In the order the log line lists them.
constexpr ErrorBit kErrorBits[] = {
    {CE_RXOVER, "RX Queue Overflow ", &CommCounters::rx_overflows},
    {CE_OVERRUN, "Overrun Err ", &CommCounters::overruns},
    {CE_RXPARITY, "Parity Err ", &CommCounters::parity_errors},
    {CE_FRAME, "Framing Err ", &CommCounters::framing_errors},
    {CE_TXFULL, "TX Queue full ", nullptr},
};

}  // namespace

// The mask is a member because a pending WaitCommEvent writes to it later, when the event fires; a
// local would be gone by then. It is cleared first so that OnCommEvent can tell a wake-up without
// flags. A pending result is the normal case.
void CommWorker::ArmCommEvent() {
  m_event_mask = 0;
  if (!m_port.WaitCommEvent(&m_event_mask, &m_comm_record.overlapped) && GetLastError() != ERROR_IO_PENDING) {
    throw tageCVSDErr{CVSDErrCommEventArm};
  }
}

void CommWorker::OnCommEvent() {
  // A device that went away drops every modem line, which is a comm event:
  // its note comes before what the link makes of the drop.
  LogPortNotes();
  if (m_event_mask == 0) Log("WARNING: No event flag set in ProcessCommEvent\n");
  if ((m_event_mask & EV_ERR) != 0) {
    DWORD errors = 0;
    COMSTAT state{};
    if (!m_port.ClearCommError(&errors, &state)) throw tageCVSDErr{CVSDErrClearOnEvent};
    if (errors != 0) {
      ReportCommErrors(errors);
    } else {
      Log("WARNING: No comm error flag set on comm event\n");
    }
  }
  // EV_CTS needs nothing more than the wait armed again.
  ArmCommEvent();
}

void CommWorker::LogPortNotes() {
  char note[256];
  while (m_port.TakeCommNote(note, sizeof note)) Log("%s\n", note);
}

// Example: errors = 10 is CE_OVERRUN (2) plus CE_FRAME (8), so the line reads "code 10:  Overrun
// Err Framing Err " and both counters go up by one. Counters count reports, not damaged bytes. A
// full transmit queue is thrown last, after the line is complete and the other bits are counted,
// and ends the worker as a fatal error.
void CommWorker::ReportCommErrors(DWORD errors) {
  Log("Comm Error Detected code %lu:  ", Ul(errors));
  for (const ErrorBit& entry : kErrorBits) {
    if ((errors & entry.bit) != 0) Log("%s", entry.text);
  }
  Log("\n");
  for (const ErrorBit& entry : kErrorBits) {
    if ((errors & entry.bit) != 0 && entry.counter != nullptr) ++(m_counters.*entry.counter);
  }
  if ((errors & CE_TXFULL) != 0) throw tageCVSDErr{CVSDErrTxFull};
}

// Reading the queue counts also clears the pending error flags, so they are reported here or lost.
// A later EV_ERR for the same error can then find no flag, which is when OnCommEvent logs its
// warning. Callers must expect the throw for CE_TXFULL.
void CommWorker::QueryCommState(COMSTAT& state) {
  DWORD errors = 0;
  if (!m_port.ClearCommError(&errors, &state)) throw tageCVSDErr{CVSDErrClearOnQuery};
  if (errors != 0) ReportCommErrors(errors);
}

void CommWorker::DumpCommState() {
  const DWORD now = GetTickCount();
  COMSTAT state{};
  QueryCommState(state);
  DWORD flags = 0;
  // The first four bytes of COMSTAT hold its hold and wait flags as bit fields, copied out as one
  // number for the log.
  std::memcpy(&flags, &state, sizeof flags);
  Log("Comm State: %08lx   InQ: %lu   OutQ: %lu\n", Ul(flags), Ul(state.cbInQue), Ul(state.cbOutQue));
  Log("Write In Progress: %lu   Write Buff Count: %lu\n", Ul(m_write_in_progress ? 1 : 0), Ul(m_outbound.Count()));
  Log("Last Packet Queued %lums ", Ul(now - m_last_queued));
  if (m_context != nullptr) m_context->Log().HexDump(m_write_buffer.data(), static_cast<DWORD>(m_write_buffer.size()));
  Log("\n");
  // The ages are printed in slot order, not from newest to oldest, because CompleteWrite fills the
  // slots as a ring. Unsigned subtraction keeps them right when the tick count wraps.
  Log("Last Out Pkt Xfer %lums  %lums  %lums\n", Ul(now - m_completion_ticks[0]), Ul(now - m_completion_ticks[1]),
      Ul(now - m_completion_ticks[2]));
  // A wait of 0 ms only polls: 0 means the event is set, 258 (WAIT_TIMEOUT) that it is not. The
  // events are manual-reset, so looking does not use up a completion.
  Log("Write Event status %lu  Read Event status %lu\n", Ul(WaitForSingleObject(m_write_record.Event(), 0)),
      Ul(WaitForSingleObject(m_read_record.Event(), 0)));
}

}  // namespace recvdev
