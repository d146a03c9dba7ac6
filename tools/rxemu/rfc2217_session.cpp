// The server side of Telnet COM Port Control (RFC 2217): option negotiation, port commands, notifications, IAC doubling.
#include "rfc2217_session.h"

#include <winplat/comm.h>

namespace rxemu {

using namespace telnet;

namespace {
// Runs one client's session as a byte machine: Receive sorts the incoming bytes, passes plain data
// to the PortControl, option verbs to Negotiate and completed port commands to PortCommand, which
// answers through Reply. Output is only appended to the caller's vector, so the caller does the
// sending. ModemLines and LineErrors work the other way, turning device status into notifications
// filtered by masks the client can set. Both directions share the masks and other members without
// a lock, so one thread must drive a session.
bool Supported(std::uint8_t option) { return option == kOptBinary || option == kOptSga || option == kOptComPort; }
constexpr char kSignatureText[] = "rxemu receiver emulator";
}  // namespace

Rfc2217Session::Rfc2217Session(PortControl& port) : m_port(port) {}

// Marks BINARY and SGA as agreed before the client has replied, so its DO or WILL finds no change
// in Negotiate and draws no further answer, while a refusal still clears the flag. For COM-PORT
// only m_local is set; m_remote, which ComPortActive reads, waits for the client's own WILL.
void Rfc2217Session::Start(std::vector<std::uint8_t>& out) {
  for (std::uint8_t option : {kOptBinary, kOptSga}) {
    out.insert(out.end(), {kIac, kWill, option, kIac, kDo, option});
    m_local[option] = true;
    m_remote[option] = true;
  }
  out.insert(out.end(), {kIac, kWill, kOptComPort});
  m_local[kOptComPort] = true;
}

// A single 255 in the data would read as the start of a Telnet command, so 41 FF 42 goes out as 41
// FF FF 42. Reply needs the same doubling for values inside a subnegotiation.
void Rfc2217Session::EncodeData(std::span<const std::uint8_t> bytes, std::vector<std::uint8_t>& out) {
  for (std::uint8_t b : bytes) {
    out.push_back(b);
    if (b == kIac) out.push_back(kIac);
  }
}

// The parser state, the pending verb and the partial subnegotiation are members, so a command may
// be split between two calls at any byte.
void Rfc2217Session::Receive(std::span<const std::uint8_t> bytes, std::vector<std::uint8_t>& out) {
  for (std::uint8_t b : bytes) {
    switch (m_state) {
      case State::Data:
        if (b == kIac) {
          m_state = State::Iac;
        } else {
          m_port.OnData(b);
        }
        break;
      case State::Iac:
        if (b == kIac) {
          m_port.OnData(b);
          m_state = State::Data;
        } else if (b == kWill || b == kWont || b == kDo || b == kDont) {
          m_verb = b;
          m_state = State::Option;
        } else if (b == kSb) {
          m_sb.clear();
          m_state = State::Sb;
        } else {
          m_state = State::Data;  // NOP, GA and the like carry nothing for a serial port
        }
        break;
      case State::Option:
        Negotiate(m_verb, b, out);
        m_state = State::Data;
        break;
      case State::Sb:
        if (b == kIac) {
          m_state = State::SbIac;
        } else if (m_sb.size() < 256) {
          // Bytes beyond 256 are dropped to bound the memory, but parsing goes on to the closing
          // IAC so that the stream stays in step.
          m_sb.push_back(b);
        }
        break;
      case State::SbIac:
        if (b == kIac) {
          if (m_sb.size() < 256) m_sb.push_back(b);
          m_state = State::Sb;
        } else {
          // Whatever follows IAC here, except a second IAC, ends the subnegotiation. Without SE,
          // or for another option, the collected bytes are simply not acted on.
          if (b == kSe && !m_sb.empty() && m_sb[0] == kOptComPort) PortCommand(out);
          m_state = State::Data;
        }
        break;
    }
  }
}

// DO and DONT concern the server's side in m_local, WILL and WONT the client's side in m_remote.
// Flags are set only for supported options, so DONT or WONT for another option gets no answer,
// while DO or WILL for it is refused each time.
void Rfc2217Session::Negotiate(std::uint8_t verb, std::uint8_t option, std::vector<std::uint8_t>& out) {
  // Answer only changes of state, so that negotiation cannot loop.
  switch (verb) {
    case kDo:
      if (!Supported(option)) {
        out.insert(out.end(), {kIac, kWont, option});
      } else if (!m_local[option]) {
        m_local[option] = true;
        out.insert(out.end(), {kIac, kWill, option});
      }
      break;
    case kDont:
      if (m_local[option]) {
        m_local[option] = false;
        out.insert(out.end(), {kIac, kWont, option});
      }
      break;
    case kWill:
      if (!Supported(option)) {
        out.insert(out.end(), {kIac, kDont, option});
      } else if (!m_remote[option]) {
        m_remote[option] = true;
        out.insert(out.end(), {kIac, kDo, option});
      }
      break;
    case kWont:
      if (m_remote[option]) {
        m_remote[option] = false;
        out.insert(out.end(), {kIac, kDont, option});
      }
      break;
    default:
      break;
  }
}

// Only the value goes through EncodeData; the framing bytes must stay single. A rate of 9600 is
// sent as FF FA 2C 65 00 00 25 80 FF F0, where 65 is command 1 plus 100.
void Rfc2217Session::Reply(std::uint8_t command, std::span<const std::uint8_t> value, std::vector<std::uint8_t>& out) {
  out.insert(out.end(), {kIac, kSb, kOptComPort, static_cast<std::uint8_t>(command + kServerOffset)});
  EncodeData(value, out);
  out.insert(out.end(), {kIac, kSe});
}

std::uint8_t Rfc2217Session::ControlReply(std::uint8_t request) {
  // The port hears of real changes only: with DTR already on, request 8 is still answered with 8
  // but OnLines is not called.
  const auto set_line = [this](DWORD bit, bool on) {
    const DWORD lines = on ? (m_lines | bit) : (m_lines & ~bit);
    if (lines != m_lines) {
      m_lines = lines;
      m_port.OnLines(m_lines);
    }
  };
  switch (request) {
    case 5: set_line(winplat::kLoopbackBreak, true); return 5;
    case 6: set_line(winplat::kLoopbackBreak, false); return 6;
    // A query is answered with the code that would set the present state, so 4 gives 5 while break
    // is on and 6 while it is off.
    case 4: return (m_lines & winplat::kLoopbackBreak) ? 5 : 6;
    case 8: set_line(winplat::kLoopbackDtr, true); return 8;
    case 9: set_line(winplat::kLoopbackDtr, false); return 9;
    case 7: return (m_lines & winplat::kLoopbackDtr) ? 8 : 9;
    case 11: set_line(winplat::kLoopbackRts, true); return 11;
    case 12: set_line(winplat::kLoopbackRts, false); return 12;
    case 10: return (m_lines & winplat::kLoopbackRts) ? 11 : 12;
    // The emulated port has no flow control of its own in either direction.
    case 13: case 14: case 15: case 16: case 17: case 18: case 19: return 14;
    default: return 1;  // 0 to 3: outbound flow control query or setting
  }
}

// Setting commands edit a copy, answer with the resulting value and break to the comparison at the
// end. The other commands return directly and never reach it.
void Rfc2217Session::PortCommand(std::vector<std::uint8_t>& out) {
  if (m_sb.size() < 2) return;
  const std::uint8_t command = m_sb[1];
  const std::span<const std::uint8_t> value(m_sb.data() + 2, m_sb.size() - 2);
  winplat::LoopbackLineSettings settings = m_settings;
  switch (command) {
    case kSignature: {
      if (value.empty()) {
        const std::string text = kSignatureText;
        Reply(kSignature, std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()), out);
      }
      return;
    }
    case kSetBaudrate: {
      if (value.size() == 4) {
        // Most significant byte first: 00 01 C2 00 is 115200. A rate outside the limits, such as
        // 0, leaves the setting alone, so the reply then tells the client the rate in force.
        const std::uint32_t baud = (std::uint32_t{value[0]} << 24) | (std::uint32_t{value[1]} << 16) |
                                   (std::uint32_t{value[2]} << 8) | value[3];
        if (baud >= 50 && baud <= 4000000) settings.baud_rate = baud;
      }
      const std::uint32_t now = settings.baud_rate;
      const std::uint8_t reply[4] = {static_cast<std::uint8_t>(now >> 24), static_cast<std::uint8_t>(now >> 16),
                                     static_cast<std::uint8_t>(now >> 8), static_cast<std::uint8_t>(now)};
      Reply(kSetBaudrate, reply, out);
      break;
    }
    case kSetDatasize: {
      if (value.size() == 1 && value[0] >= 5 && value[0] <= 8) settings.data_bits = value[0];
      const std::uint8_t reply[1] = {settings.data_bits};
      Reply(kSetDatasize, reply, out);
      break;
    }
    case kSetParity: {
      // On the wire 1 none, 2 odd, 3 even, 4 mark, 5 space; in the line settings 0 to 4.
      if (value.size() == 1 && value[0] >= 1 && value[0] <= 5) settings.parity = static_cast<BYTE>(value[0] - 1);
      const std::uint8_t reply[1] = {static_cast<std::uint8_t>(settings.parity + 1)};
      Reply(kSetParity, reply, out);
      break;
    }
    case kSetStopsize: {
      // On the wire 1 one, 2 two, 3 one and a half.
      if (value.size() == 1) {
        // The wire codes do not follow the order of the constants, so each is mapped by hand here
        // and back again below. Other codes match nothing and keep the setting.
        if (value[0] == 1) settings.stop_bits = ONESTOPBIT;
        if (value[0] == 2) settings.stop_bits = TWOSTOPBITS;
        if (value[0] == 3) settings.stop_bits = ONE5STOPBITS;
      }
      const std::uint8_t wire = settings.stop_bits == TWOSTOPBITS ? 2 : settings.stop_bits == ONE5STOPBITS ? 3 : 1;
      const std::uint8_t reply[1] = {wire};
      Reply(kSetStopsize, reply, out);
      break;
    }
    case kSetControl: {
      const std::uint8_t reply[1] = {ControlReply(value.size() == 1 ? value[0] : 0)};
      Reply(kSetControl, reply, out);
      return;
    }
    case kNotifyModemstate: {
      // A client asking for the modem state: the state as it stands.
      const std::uint8_t reply[1] = {static_cast<std::uint8_t>(m_modem_sent & m_modem_mask)};
      Reply(kNotifyModemstate, reply, out);
      return;
    }
    case kSetLinestateMask:
      if (value.size() == 1) m_line_mask = value[0];
      Reply(kSetLinestateMask, std::span(&m_line_mask, 1), out);
      return;
    case kSetModemstateMask:
      if (value.size() == 1) m_modem_mask = value[0];
      Reply(kSetModemstateMask, std::span(&m_modem_mask, 1), out);
      return;
    case kPurgeData:
      if (value.size() == 1 && value[0] >= 1 && value[0] <= 3) {
        m_port.OnPurge(value[0]);
        Reply(kPurgeData, value, out);
      }
      return;
    default:
      return;  // FLOWCONTROL-SUSPEND/RESUME, NOTIFY-LINESTATE and unknown commands need no answer
  }
  // Reached after the reply has been appended. A query or a repeated setting leaves the copy
  // equal, so the port is not reconfigured for nothing.
  if (!(settings == m_settings)) {
    m_settings = settings;
    m_port.OnSettings(m_settings);
  }
}

std::uint8_t Rfc2217Session::ModemStateOf(DWORD modem_status) {
  std::uint8_t state = 0;
  if (modem_status & MS_CTS_ON) state |= kModemCts;
  if (modem_status & MS_DSR_ON) state |= kModemDsr;
  if (modem_status & MS_RING_ON) state |= kModemRi;
  if (modem_status & MS_RLSD_ON) state |= kModemCd;
  return state;
}

void Rfc2217Session::ModemLines(DWORD modem_status, std::vector<std::uint8_t>& out) {
  const std::uint8_t state = ModemStateOf(modem_status);
  // The comparison is with the last recorded state, so repeated calls with the same status send
  // nothing. With a full mask, CTS coming on from 0 sends 11 hex, and its going off sends 01.
  const std::uint8_t changed = state ^ m_modem_sent;
  if (changed == 0) return;
  std::uint8_t deltas = 0;
  if (changed & kModemCts) deltas |= kModemDeltaCts;
  if (changed & kModemDsr) deltas |= kModemDeltaDsr;
  if (changed & kModemCd) deltas |= kModemDeltaCd;
  // Ring has only a trailing-edge bit, set when the line goes from on to off.
  if ((changed & kModemRi) && !(state & kModemRi)) deltas |= kModemRiTrailing;
  // Recorded before the mask is applied, so a change the client masked out is not reported later
  // as if it were new.
  m_modem_sent = state;
  const std::uint8_t value = static_cast<std::uint8_t>((state | deltas) & m_modem_mask);
  // Tests the changes, not the value: with a mask of 80 hex and carrier on, a CTS change would
  // give a nonzero value but no news for the client.
  if (((changed | deltas) & m_modem_mask) == 0) return;
  const std::uint8_t reply[1] = {value};
  Reply(kNotifyModemstate, reply, out);
}

void Rfc2217Session::LineErrors(DWORD ce_errors, std::vector<std::uint8_t>& out) {
  std::uint8_t state = 0;
  if (ce_errors & CE_BREAK) state |= kLineBreak;
  if (ce_errors & CE_FRAME) state |= kLineFraming;
  if (ce_errors & CE_RXPARITY) state |= kLineParity;
  if (ce_errors & CE_OVERRUN) state |= kLineOverrun;
  // The mask starts at 0, so nothing is reported until the client selects bits. No earlier state
  // is kept: each call with a selected error sends its own notification.
  state &= m_line_mask;
  if (state == 0) return;
  const std::uint8_t reply[1] = {state};
  Reply(kNotifyLinestate, reply, out);
}

}  // namespace rxemu
