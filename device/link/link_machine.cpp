// LinkMachine: link states and their timers, status reports, cable checks, modem line sequences, EEPROM writes.
#include "link/link_machine.h"

#include "link/receiver_protocol.h"
#include "serial/worker_errors.h"
#include "core/status_codes.h"

#include <winplat/comm.h>
#include <winplat/msg.h>

#include <cstdarg>
#include <cstdio>

namespace recvdev {

namespace rp = receiver_protocol;

// Drives the receiver link as a state machine fed by frames, timer events, write notices and power
// events. SetLinkState runs the entry actions of each state, and several states pass straight on
// to the next one. The usual path is reset, version frame, status request, then EEPROM programming
// if image entries are marked, otherwise a wait until the next poll. The states that wait for an
// answer share TimerState, so what its expiry means depends on m_state. Programming sends one byte
// at a time and moves on only when the echo matches. All output goes through m_host.
void LinkMachine::Log(const char* format, ...) {
  char text[256];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  m_host.LogLine(text);
}

void LinkMachine::StartLink() {
  m_cable_checks = 0;
  SetLinkState(LinkStart);
}

// The order of the state numbers matters: 6 and above count as up, 3 and below as down. m_state is
// stored before the switch because the entry actions and nested calls read it. A nested call is
// the last action of its case, so the outer call never overwrites the newer state. A failure in
// LinkRunning therefore runs 7, 3, 2, 1 within one call.
void LinkMachine::SetLinkState(LONG state) {
  if (m_state >= LinkCheckingStatus && state < LinkCheckingStatus) {
    Log("WARNING: Link dropped from state %li to %li\n", static_cast<long>(m_state), static_cast<long>(state));
  } else if (m_state <= LinkFailed && state >= LinkCheckingStatus) {
    Log("Link up\n");
  }
  m_state = state;
  switch (state) {
    case LinkStart:
      m_firmware = {0, 0};
      // Marking the whole image makes the first good status after a start lead to programming.
      m_image.MarkAll();
      m_receiver_faults = 0;
      m_last_fault = m_host.Now();
      m_cable_check_active = false;
      m_last_status = {0, 0, 0, 0};
      m_cable_connected = true;
      SetLinkState(LinkRestart);
      break;
    case LinkResetting:
      // The queue is emptied first so that no older frame precedes the reset; in the opposite
      // order the reset frames themselves would be dropped.
      m_host.ClearOutbound();
      m_host.SendResetPair();
      m_host.SendIndicator(false);
      m_host.StartTimer(TimerState, kResetTimeoutMs);
      break;
    case LinkHardwareReset:
      PulseReset();
      SetLinkState(LinkResetting);
      break;
    case LinkFailed:
      m_host.PostStatus(StatusHardwareSilent);
      SetLinkState(LinkHardwareReset);
      break;
    case LinkSuspended:
      // TimerActivity is left alone here. When it fires, its handler sends the indicator frame
      // only in states 6 and 7, so nothing goes out while suspended.
      m_host.ClearOutbound();
      m_host.RemoveTimer(TimerCableCheck);
      m_host.RemoveTimer(TimerState);
      ReleaseLines();
      break;
    case LinkRestart:
      // Suspending removed this timer but kept the flag, so supervision of a write still pending
      // resumes here. LinkStart clears the flag first and so starts without it.
      if (m_cable_check_active) m_host.StartTimer(TimerCableCheck, kCableCheckMs);
      SetLinkState(LinkResetting);
      break;
    case LinkCheckingStatus:
      m_host.PostStatus(StatusHardwareResponding);
      m_host.StartTimer(TimerState, kStatusTimeoutMs);
      m_status_retries = 0;
      m_host.SendStatusRequest();
      break;
    case LinkRunning:
      m_host.StartTimer(TimerState, kPollMs);
      break;
    case LinkProgramming:
      // Each entry begins again at the header, even when programming was interrupted halfway.
      m_step = 0;
      m_host.StartTimer(TimerState, kProgramTimeoutMs);
      m_program_retries = 0;
      ProgramNext();
      break;
    default:
      break;
  }
}

void LinkMachine::OnFrame(const BYTE* frame) {
  const BYTE type = frame[0];
  // While suspended, packet data still reaches the stack, but no frame can change the link state.
  if (m_state == LinkSuspended && type != rp::FrameData) return;
  switch (type) {
    case rp::FrameVersion:
      OnVersion(frame);
      break;
    case rp::FrameData:
      OnPacket(frame);
      break;
    case rp::FrameStatus:
      OnStatus(frame);
      break;
    case rp::FrameEepromEcho:
    case rp::FrameEepromEcho2:
      OnEcho(frame);
      break;
    default:  // 0x82-0x84 belong to the programming, which ignores them; 0x86, 0x87, 0x89 carry nothing
      break;
  }
}

void LinkMachine::OnVersion(const BYTE* frame) {
  // Only the first version frame after a reset counts; a later one finds another state and cannot
  // restart the status check.
  if (m_state != LinkResetting) return;
  // 0.0 stands for "not yet known". The version is stored and logged once per LinkStart, not at
  // each reset.
  if (m_firmware[0] == 0 && m_firmware[1] == 0) {
    m_firmware = {frame[1], frame[2]};
    Log("Serial Device Firmware Version %lu.%02lu\n", static_cast<unsigned long>(frame[1]),
        static_cast<unsigned long>(frame[2]));
  }
  SetLinkState(LinkCheckingStatus);
}

// The word 0x11223344 arrives as 11 22 33 44 and is handed over as 44 33 22 11. A stack error
// leaves the link state as it is; only a failed restart of the stack is fatal.
void LinkMachine::OnPacket(const BYTE* frame) {
  // The frame carries the word most significant byte first; the stack takes it little-endian.
  BYTE packet[4] = {frame[4], frame[3], frame[2], frame[1]};
  const DWORD result = m_host.ProcessPacket(packet);
  if (result == 0) return;
  Log("Fatal Error %i occurred in Message Manager\n", static_cast<int>(result));
  if (!m_host.RestartStack(result)) {
    Log("ERROR: Could not reset the flex stack\n");
    throw CVSDErrStackReset;
  }
}

void LinkMachine::OnStatus(const BYTE* frame) {
  const std::array<BYTE, 4> status = {frame[1], frame[2], frame[3], frame[4]};
  const BYTE s1 = status[0];
  const BYTE s2 = status[1];
  // Only the logging depends on a change. The switch below acts on repeated reports too, so the
  // same fault sent twice counts twice.
  if (status != m_last_status) {
    m_last_status = status;
    Log("Status change %02lx %02lx %02lx %02lx\n", static_cast<unsigned long>(status[0]),
        static_cast<unsigned long>(status[1]), static_cast<unsigned long>(status[2]),
        static_cast<unsigned long>(status[3]));
    if (s1 > 1) m_host.DumpCommState();
  }
  switch (s1) {
    case rp::kStatusOk:
    case rp::kStatusOkAlt:
      // Unsigned subtraction stays right when the tick count wraps: from 0xFFFFFF00 to 0x00000100
      // it gives 512 ms.
      if (m_receiver_faults > 0 && m_host.Now() - m_last_fault > kFaultWindowMs) m_receiver_faults = 0;
      // A good status moves the link only out of LinkCheckingStatus; in other states it must not
      // cut short a reset or a programming pass.
      if (m_state == LinkCheckingStatus) SetLinkState(m_image.AnyMarked() ? LinkProgramming : LinkRunning);
      return;
    case rp::kStatusRestart:
      if (s2 != rp::kRestartUncounted) m_host.CountDeviceError();
      SetLinkState(LinkResetting);
      return;
    case rp::kStatusFault:
      // During a reset, or with nothing marked, this report is handled as an ordinary fault below.
      if (s2 == rp::kFaultNeedsProgramming && m_image.AnyMarked() && m_state != LinkResetting) {
        SetLinkState(LinkProgramming);
        return;
      }
      [[fallthrough]];
    case rp::kStatusFatalFault:
      // Faults one to three each cause a hardware reset. The fourth throws, with the receiver's
      // code added to the base, unless a good status cleared the count after the fault window.
      if (m_receiver_faults >= kMaxReceiverFaults) throw static_cast<tageCVSDErr>(s2 + CVSDErrFaultBase);
      ++m_receiver_faults;
      m_last_fault = m_host.Now();
      SetLinkState(LinkHardwareReset);
      return;
    default:
      return;
  }
}

void LinkMachine::OnTimer(DWORD timer_id) {
  switch (timer_id) {
    case TimerCableCheck:
      // With the timer at 2000 ms, four expiries check the cable and the fifth fails the link,
      // about ten seconds after a write began without completing.
      if (m_cable_checks >= kMaxCableChecks) {
        m_cable_checks = 0;
        SetLinkState(LinkFailed);
      } else {
        ++m_cable_checks;
        CheckCable();
      }
      return;
    case TimerActivity:
      m_host.PostStatus(StatusActivityOff);
      if (m_state == LinkCheckingStatus || m_state == LinkRunning) m_host.SendIndicator(false);
      // Host timers repeat, so removing it here makes this one fire once per burst of activity.
      m_host.RemoveTimer(TimerActivity);
      return;
    case TimerState:
      OnStateTimeout();
      return;
    default:
      Log("ERROR: Undefined timer event %lu\n", static_cast<unsigned long>(timer_id));
      throw SerDevErrUndefinedTimer;
  }
}

void LinkMachine::OnStateTimeout() {
  switch (m_state) {
    case LinkResetting:
      if (CtsOn()) Log("CTS Set when Link Establish Timeout fired\n");
      SetLinkState(LinkFailed);
      return;
    case LinkCheckingStatus:
      Log("OnStatusRequestTimeout() fired\n");
      // The first request plus three retries make four requests. The repeating timer spaces them 4
      // seconds apart, and the fourth expiry fails the link.
      if (m_status_retries < kMaxRetries) {
        ++m_status_retries;
        m_host.SendStatusRequest();
      } else {
        SetLinkState(LinkFailed);
      }
      return;
    case LinkRunning:
      // Expiry is the normal poll here, not an error.
      SetLinkState(LinkCheckingStatus);
      return;
    case LinkProgramming:
      Log("Programming Timeout() fired\n");
      if (m_program_retries < kMaxRetries) {
        ++m_program_retries;
        // m_step, m_address and m_value have not moved, so this sends the unanswered byte again.
        ProgramNext();
      } else {
        SetLinkState(LinkFailed);
      }
      return;
    default:
      Log("ERROR: State timeout %lu event during state %li\n", static_cast<unsigned long>(TimerState),
          static_cast<long>(m_state));
      return;
  }
}

// The count restarts with each write, so only a single stuck write can use up the checks. The
// first check runs at once instead of waiting for the timer.
void LinkMachine::OnWriteStarted() {
  m_cable_checks = 0;
  m_cable_check_active = true;
  m_host.StartTimer(TimerCableCheck, kCableCheckMs);
  CheckCable();
}

void LinkMachine::OnWriteComplete() {
  m_cable_check_active = false;
  m_host.RemoveTimer(TimerCableCheck);
}

bool LinkMachine::CtsOn() {
  DWORD status = 0;
  if (!m_host.ModemStatus(status)) throw CVSDErrModemStatus;
  return (status & MS_CTS_ON) != 0;
}

// RTS is raised briefly and the carrier detect line then tells whether the cable is there. RTS is
// lowered again on the failure path too, before the throw. The status event is posted at every
// check, the log line only on a change.
void LinkMachine::CheckCable() {
  if (!m_host.EscapeLine(SETRTS)) throw CVSDErrCableCheckRts;
  m_host.SleepMs(2);
  DWORD status = 0;
  if (!m_host.ModemStatus(status)) {
    m_host.EscapeLine(CLRRTS);
    throw CVSDErrModemStatus;
  }
  if ((status & MS_RLSD_ON) != 0) {
    m_host.PostStatus(StatusCableConnected);
    if (!m_cable_connected) {
      m_cable_connected = true;
      Log("Cable Connected\n");
    }
  } else {
    m_host.PostStatus(StatusCableDisconnected);
    if (m_cable_connected) {
      m_cable_connected = false;
      Log("WARNING: Cable Disconnected\n");
    }
  }
  m_host.EscapeLine(CLRRTS);
}

// Toggles RTS 2500 times without a pause, then rests 10 ms before the caller sends the reset
// frames. It blocks the worker throughout.
void LinkMachine::PulseReset() {
  for (DWORD i = 0; i < kResetPulses; ++i) {
    m_host.EscapeLine(SETRTS);
    m_host.EscapeLine(CLRRTS);
  }
  m_host.SleepMs(10);
}

// Leaves DTR and RTS low after a 90 ms DTR pulse. The sleeps add up to at least 590 ms and at most
// 2090 ms.
void LinkMachine::ReleaseLines() {
  m_host.EscapeLine(CLRDTR);
  m_host.EscapeLine(CLRRTS);
  m_host.EscapeLine(SETDTR);
  m_host.SleepMs(90);
  m_host.EscapeLine(CLRDTR);
  // Give the receiver up to two seconds to drop CTS. This also runs while the
  // port closes, so an unreadable modem status ends the wait rather than
  // raising a fatal error.
  for (int i = 0; i < 4; ++i) {
    m_host.SleepMs(500);
    DWORD status = 0;
    if (!m_host.ModemStatus(status) || (status & MS_CTS_ON) == 0) break;
  }
}

void LinkMachine::OnEscape() {
  m_host.PostStatus(StatusActivityOn);
  m_host.StartTimer(TimerActivity, kActivityMs);
  if (m_state == LinkCheckingStatus || m_state == LinkRunning) m_host.SendIndicator(true);
}

void LinkMachine::OnResetRequest() {
  if (m_host.AllowReset() == 0) return;
  Log("Hardware Reset Executed\n");
  SetLinkState(LinkHardwareReset);
}

// The state tests make repeated events harmless: a second suspend does not release the lines
// again, and a resume without a suspend does not restart a working link.
LRESULT LinkMachine::OnPowerEvent(WPARAM event, LPARAM /*data*/) {
  if (m_host.SuspendSetting() == 0) return 1;
  if (event == PBT_APMSUSPEND && m_state != LinkSuspended) {
    SetSuspended(true);
  } else if (event == PBT_APMRESUMESUSPEND && m_state == LinkSuspended) {
    SetSuspended(false);
  }
  return 1;
}

void LinkMachine::SetSuspended(bool suspended) {
  if (suspended) {
    Log("Device servicing suspended\n");
    SetLinkState(LinkSuspended);
  } else {
    Log("Device servicing restored\n");
    // LinkRestart rather than LinkStart keeps the firmware version, the fault count and the image
    // marks.
    SetLinkState(LinkRestart);
  }
}

// Changes the image only. Marked entries are written once a good status arrives in
// LinkCheckingStatus.
void LinkMachine::OnAddressWord(DWORD word) { m_image.SetAddressWord(word); }

// --- EEPROM programming ---

void LinkMachine::SendEepromWrite(DWORD address, DWORD value) {
  const rp::Frame frame = rp::EepromWriteCommand(static_cast<BYTE>(address), static_cast<BYTE>(value));
  m_host.QueueFrame(frame.data());
}

// Sends the byte for the current step and restarts the timeout, so the limit applies to each byte
// and not to the whole pass. Calling it again without advancing m_step repeats the same write.
void LinkMachine::ProgramNext() {
  if (m_state != LinkProgramming) return;
  m_host.StartTimer(TimerState, kProgramTimeoutMs);
  switch (m_step) {
    case 0:
      m_address = EepromImage::kHeaderAddress;
      m_value = 0;
      break;
    case 1:
      m_address = EepromImage::kHeaderAddress + 1;
      m_value = m_image.BaseAddress();
      break;
    case 2:
      m_address = EepromImage::kHeaderAddress + 2;
      m_value = 0;
      break;
    case 3:
      m_address = EepromImage::kHeaderAddress + 3;
      m_value = m_image.ByteCount();
      break;
    default:  // 4: chosen by NextMarkedByte
      break;
  }
  SendEepromWrite(m_address, m_value);
}

// Picks the next image byte into m_address and m_value, or returns false when no entry is marked.
// Bytes come from m_snapshot, so a change to the image cannot mix old and new values within one
// entry. Byte 1 of entry 2 goes to the base address plus 2 * kEntrySize + 1.
bool LinkMachine::NextMarkedByte(Pick pick) {
  bool take_entry = pick == Pick::Start;
  if (!take_entry && ++m_byte_index >= EepromImage::kEntrySize) {
    // An entry changed by an address word while it was written stays marked for another pass.
    EepromImage::Entry now{};
    if (m_image.GetEntry(m_entry, now) && now == m_snapshot) m_image.SetMark(m_entry, false);
    take_entry = true;
  }
  if (take_entry) {
    m_byte_index = 0;
    if (!m_image.FirstMarked(m_entry, m_snapshot)) return false;
  }
  m_address = m_image.BaseAddress() + m_entry * EepromImage::kEntrySize + m_byte_index;
  m_value = m_snapshot[m_byte_index];
  // SendEepromWrite narrows both to a byte, so a larger value would otherwise reach the wrong
  // address.
  if (m_address > 255 || m_value > 255) throw CVSDErrEepromRange;
  return true;
}

void LinkMachine::OnEcho(const BYTE* frame) {
  // An echo for any other address is not the answer being waited for and must not advance the
  // pass.
  if (m_state != LinkProgramming || frame[1] != m_address) return;
  // Even a wrong value proves that the receiver answers, so the timeout retries start over.
  m_program_retries = 0;
  const DWORD echoed = frame[2];
  if (echoed != m_value) {
    Log("EEPROM write failure for address %lu.  Received %lu.  Expected %lu\n", static_cast<unsigned long>(m_address),
        static_cast<unsigned long>(echoed), static_cast<unsigned long>(m_value));
    // Three mismatches are each answered by sending the byte again; the fourth throws. A later
    // success does not lower this count.
    if (++m_write_failures > kMaxWriteFailures) throw CVSDErrEepromEcho;
    ProgramNext();
    return;
  }
  if (m_step < 3) {
    ++m_step;
    ProgramNext();
  } else if (m_step == 3) {
    if (NextMarkedByte(Pick::Start)) {
      m_step = 4;
      ProgramNext();
    } else {
      SetLinkState(LinkResetting);
    }
  } else if (NextMarkedByte(Pick::Continue)) {
    ProgramNext();
  } else if (m_firmware[0] != 0 || m_firmware[1] >= 6) {
    SetLinkState(LinkResetting);
  } else {
    // Older firmware takes a new image only at a hardware reset.
    SetLinkState(LinkHardwareReset);
  }
}

}  // namespace recvdev
