// The serial port object's settings and line calls: line format, queues, masks, time-outs, purges, modem lines.
#include "comm/comm_port.h"

#include <winplat/base.h>

namespace winplat {

BOOL CommPort::GetState(DCB& dcb) {
  DispatcherLock lock = LockDispatcher();
  if (!UsableLocked()) return FALSE;
  dcb = m_dcb;
  return TRUE;
}

// Argument checks come first and need no lock. The lock is then taken twice, with ApplySettings
// called in between while it is free, because a backend may lock the dispatcher itself, as the
// loopback one does. m_dcb and m_settings change only after the backend accepts the format, so a
// refused format leaves GetState giving the previous one.
BOOL CommPort::SetState(const DCB& dcb) {
  if (!dcb.fBinary || dcb.ByteSize < 5 || dcb.ByteSize > 8 || dcb.Parity > SPACEPARITY ||
      dcb.StopBits > TWOSTOPBITS || dcb.BaudRate < 50 || dcb.BaudRate > 4000000) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // These modes are well-formed requests, hence a different error from the range check above. CTS
  // output flow is the one handshake that PortSettings carries to the backend.
  if (dcb.fOutxDsrFlow || dcb.fOutX || dcb.fInX || dcb.fDtrControl == DTR_CONTROL_HANDSHAKE ||
      dcb.fRtsControl == RTS_CONTROL_HANDSHAKE || dcb.fRtsControl == RTS_CONTROL_TOGGLE) {
    SetLastError(ERROR_NOT_SUPPORTED);
    return FALSE;
  }
  PortSettings settings;
  settings.format.baud_rate = dcb.BaudRate;
  settings.format.data_bits = dcb.ByteSize;
  settings.format.parity = dcb.Parity;
  settings.format.stop_bits = dcb.StopBits;
  settings.cts_flow = dcb.fOutxCtsFlow != 0;
  DWORD lines = 0;
  {
    DispatcherLock lock = LockDispatcher();
    if (!UsableLocked()) return FALSE;
    // A DCB has no field for break, so that bit is carried over while DTR and RTS are rebuilt.
    // With break and RTS on, a DCB enabling just DTR gives break and DTR.
    lines = m_lines & kLoopbackBreak;
    if (dcb.fDtrControl == DTR_CONTROL_ENABLE) lines |= kLoopbackDtr;
    if (dcb.fRtsControl == RTS_CONTROL_ENABLE) lines |= kLoopbackRts;
  }
  if (DWORD error = m_backend->ApplySettings(settings); error != 0) {
    SetLastError(error);
    return FALSE;
  }
  {
    DispatcherLock lock = LockDispatcher();
    m_dcb = dcb;
    // The caller's length is not checked, so the stored copy gets the real size for GetState to
    // hand out.
    m_dcb.DCBlength = sizeof(DCB);
    m_settings = settings;
    // CTS flow may have just been turned off: a held write can go on.
    m_backend->WakeLocked();
  }
  if (DWORD error = ApplyLines(lines); error != 0) {
    SetLastError(error);
    return FALSE;
  }
  return TRUE;
}

// Call without the dispatcher lock: it is taken here to store the lines, and the backend's
// SetLines may take it again.
DWORD CommPort::ApplyLines(DWORD lines) {
  {
    DispatcherLock lock = LockDispatcher();
    m_lines = lines;
  }
  return m_backend->SetLines(lines);
}

// Both sizes must lie in 1 to 1048576, but just the input size is stored.
BOOL CommPort::Setup(DWORD in_queue, DWORD out_queue) {
  constexpr DWORD kMaxQueue = 1u << 20;
  if (in_queue == 0 || in_queue > kMaxQueue || out_queue == 0 || out_queue > kMaxQueue) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  DispatcherLock lock = LockDispatcher();
  if (!UsableLocked()) return FALSE;
  m_in_queue_size = in_queue;
  return TRUE;
}

BOOL CommPort::SetMask(DWORD mask) {
  DispatcherLock lock = LockDispatcher();
  if (!UsableLocked()) return FALSE;
  m_event_mask = mask;
  // Events gathered under the old mask are not carried over to the new one.
  m_event_history = 0;
  // Changing the mask ends an outstanding wait successfully with an event mask of 0. The result is
  // written before completion, which hands the variable back to its owner.
  if (m_wait.active) {
    *m_wait.mask_out = 0;
    CompleteLocked(m_wait, 0, 0);
  }
  return TRUE;
}

BOOL CommPort::GetMask(DWORD& mask) {
  DispatcherLock lock = LockDispatcher();
  if (!UsableLocked()) return FALSE;
  mask = m_event_mask;
  return TRUE;
}

BOOL CommPort::ClearError(LPDWORD errors, LPCOMSTAT stat) {
  // Refresh runs unlocked and first, so the figures below include what the backend has just
  // reported. Its failure is final for the port and ends outstanding calls too.
  if (DWORD error = m_backend->Refresh(); error != 0) {
    DispatcherLock lock = LockDispatcher();
    FailLocked(error);
    SetLastError(error);
    return FALSE;
  }
  DispatcherLock lock = LockDispatcher();
  if (!UsableLocked()) return FALSE;
  if (errors != nullptr) *errors = m_errors;
  // Reading clears the errors, even when the caller passed null and never saw them.
  m_errors = 0;
  if (stat != nullptr) {
    *stat = COMSTAT{};
    stat->cbInQue = static_cast<DWORD>(m_rx.size());
    // Output counts come from the outstanding write: 10 bytes with 4 sent leave 6. With no write,
    // both fields stay zero, even if CTS is off.
    if (m_write.active) {
      stat->cbOutQue = static_cast<DWORD>(m_write.data.size() - m_write.sent);
      stat->fCtsHold = (m_settings.cts_flow && (m_modem_status & MS_CTS_ON) == 0) ? 1 : 0;
    }
  }
  return TRUE;
}

BOOL CommPort::GetTimeouts(COMMTIMEOUTS& timeouts) {
  DispatcherLock lock = LockDispatcher();
  if (!UsableLocked()) return FALSE;
  timeouts = m_timeouts;
  return TRUE;
}

BOOL CommPort::SetTimeouts(const COMMTIMEOUTS& timeouts) {
  DispatcherLock lock = LockDispatcher();
  if (!UsableLocked()) return FALSE;
  m_timeouts = timeouts;
  return TRUE;
}

BOOL CommPort::Purge(DWORD flags) {
  if ((flags & ~(PURGE_TXABORT | PURGE_RXABORT | PURGE_TXCLEAR | PURGE_RXCLEAR)) != 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  {
    DispatcherLock lock = LockDispatcher();
    if (!UsableLocked()) return FALSE;
    if (flags & PURGE_RXABORT) CompleteLocked(m_read, ERROR_OPERATION_ABORTED, m_read.got);
    if (flags & PURGE_TXABORT) CompleteLocked(m_write, ERROR_OPERATION_ABORTED, static_cast<DWORD>(m_write.sent));
    if (flags & PURGE_RXCLEAR) m_rx.clear();
    // Clearing without aborting also ends the write, but without an error: 10 bytes with 4 sent
    // complete with a count of 4.
    if ((flags & PURGE_TXCLEAR) && m_write.active) {
      CompleteLocked(m_write, 0, static_cast<DWORD>(m_write.sent));
    }
  }
  // The port's own calls and queue are dealt with before the backend hears of the purge, again
  // unlocked.
  if (DWORD error = m_backend->Purge(flags); error != 0) {
    SetLastError(error);
    return FALSE;
  }
  return TRUE;
}

BOOL CommPort::Escape(DWORD function) {
  DWORD lines = 0;
  {
    DispatcherLock lock = LockDispatcher();
    if (!UsableLocked()) return FALSE;
    lines = m_lines;
  }
  // Each function changes one bit of the copy, so SETRTS with DTR on yields both. An unknown
  // function returns before anything is applied.
  switch (function) {
    case SETRTS: lines |= kLoopbackRts; break;
    case CLRRTS: lines &= ~kLoopbackRts; break;
    case SETDTR: lines |= kLoopbackDtr; break;
    case CLRDTR: lines &= ~kLoopbackDtr; break;
    case SETBREAK: lines |= kLoopbackBreak; break;
    case CLRBREAK: lines &= ~kLoopbackBreak; break;
    default:
      SetLastError(ERROR_INVALID_PARAMETER);
      return FALSE;
  }
  if (DWORD error = ApplyLines(lines); error != 0) {
    SetLastError(error);
    return FALSE;
  }
  return TRUE;
}

BOOL CommPort::GetModemStatus(DWORD& status) {
  if (DWORD error = m_backend->Refresh(); error != 0) {
    DispatcherLock lock = LockDispatcher();
    FailLocked(error);
    SetLastError(error);
    return FALSE;
  }
  DispatcherLock lock = LockDispatcher();
  if (!UsableLocked()) return FALSE;
  status = m_modem_status;
  return TRUE;
}

}  // namespace winplat
