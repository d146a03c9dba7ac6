// Telnet COM Port Control framing: the client's commands and the parser of the server's stream.
#include "comm/rfc2217_codec.h"

namespace winplat::rfc2217 {

namespace {

// Translates between plain bytes and a Telnet stream in which the byte 255 introduces commands. On
// the way out, EscapeData and PortCommand double that byte wherever it is content. On the way in,
// Decoder runs a state machine over one byte at a time and sorts the results into a Received:
// payload, negotiation replies, and the notifications found in subnegotiations. The caller must
// use one Decoder per connection and send the replies itself, since nothing here touches a socket.
bool Offered(BYTE option) { return option == kOptionBinary || option == kOptionSga || option == kOptionComPort; }

}  // namespace

void AppendEscaped(std::span<const BYTE> data, std::vector<BYTE>& out) {
  for (BYTE b : data) {
    out.push_back(b);
    if (b == kIac) out.push_back(kIac);
  }
}

std::vector<BYTE> EscapeData(std::span<const BYTE> data) {
  std::vector<BYTE> out;
  out.reserve(data.size() + 8);
  AppendEscaped(data, out);
  return out;
}

// For example, command 5 with value 8 gives FF FA 2C 05 08 FF F0.
std::vector<BYTE> PortCommand(BYTE command, std::span<const BYTE> value) {
  std::vector<BYTE> out = {kIac, kSb, kOptionComPort, command};
  for (BYTE b : value) {
    out.push_back(b);
    if (b == kIac) out.push_back(kIac);
  }
  out.push_back(kIac);
  out.push_back(kSe);
  return out;
}

std::vector<BYTE> PortCommand(BYTE command, BYTE value) { return PortCommand(command, std::span<const BYTE>(&value, 1)); }

std::vector<BYTE> SetBaudrate(DWORD baud) {
  // Most significant byte first: 9600 is 0x2580 and goes out as 00 00 25 80.
  const BYTE value[4] = {static_cast<BYTE>(baud >> 24), static_cast<BYTE>(baud >> 16), static_cast<BYTE>(baud >> 8),
                         static_cast<BYTE>(baud)};
  return PortCommand(kSetBaudrate, value);
}

std::vector<BYTE> InitialNegotiation() {
  return {kIac, kWill, kOptionBinary, kIac, kDo, kOptionBinary, kIac, kWill, kOptionSga,
          kIac, kDo,   kOptionSga,    kIac, kWill, kOptionComPort};
}

Decoder::Decoder() {
  // The offers of InitialNegotiation count as made. Set once here, not on a
  // first Feed: after the server's DONT BINARY a later read must not start
  // the negotiation afresh.
  m_we[kOptionBinary] = m_we[kOptionSga] = m_we[kOptionComPort] = true;
  m_they[kOptionBinary] = m_they[kOptionSga] = true;
}

void Decoder::Feed(std::span<const BYTE> bytes, Received& out) {
  for (BYTE b : bytes) {
    switch (m_state) {
      case State::Data:
        if (b == kIac) {
          m_state = State::Iac;
        } else {
          out.data.push_back(b);
        }
        break;
      case State::Iac:
        if (b == kIac) {
          out.data.push_back(kIac);
          m_state = State::Data;
        } else if (b == kWill || b == kWont || b == kDo || b == kDont) {
          m_verb = b;
          m_state = State::Option;
        } else if (b == kSb) {
          m_sub.clear();
          m_state = State::Sub;
        } else {
          m_state = State::Data;  // NOP, GA and the other one-byte commands mean nothing here
        }
        break;
      case State::Option:
        OnOption(m_verb, b, out);
        m_state = State::Data;
        break;
      case State::Sub:
        if (b == kIac) {
          m_state = State::SubIac;
        } else if (m_sub.size() < 64) {
          m_sub.push_back(b);
        }
        break;
      case State::SubIac:
        if (b == kSe) {
          OnSubnegotiation(out);
          m_state = State::Data;
        } else {
          if (b == kIac && m_sub.size() < 64) m_sub.push_back(kIac);
          m_state = State::Sub;
        }
        break;
    }
  }
}

// Agreed options are answered just when their state changes. An option that was not offered is
// refused each time and leaves no mark: DO 1 gives FF FC 01.
void Decoder::OnOption(BYTE verb, BYTE option, Received& out) {
  auto reply = [&](BYTE answer) { out.reply.insert(out.reply.end(), {kIac, answer, option}); };
  switch (verb) {
    case kDo:
      if (!Offered(option)) {
        reply(kWont);
      } else if (!m_we[option]) {
        m_we[option] = true;
        reply(kWill);
      }
      break;
    case kDont:
      if (m_we[option]) {
        m_we[option] = false;
        reply(kWont);
      }
      break;
    case kWill:
      if (!Offered(option)) {
        reply(kDont);
      } else if (!m_they[option]) {
        m_they[option] = true;
        reply(kDo);
      }
      break;
    case kWont:
      if (m_they[option]) {
        m_they[option] = false;
        reply(kDont);
      }
      break;
    default:
      break;
  }
}

void Decoder::OnSubnegotiation(Received& out) {
  // The shortest useful content is option, command and one value byte.
  if (m_sub.size() < 3 || m_sub[0] != kOptionComPort) return;
  const BYTE command = m_sub[1];
  if (command == kServerOffset + kNotifyModemstate) {
    out.have_modemstate = true;
    out.modemstate = m_sub[2];
  } else if (command == kServerOffset + kNotifyLinestate) {
    // Or-ed rather than replaced, so an error reported early in a chunk survives a later
    // notification in the same chunk.
    out.linestate |= m_sub[2];
  } else if (command == kServerOffset + kSetControl) {
    // Counted so that a modem status read can wait for the server to have
    // acted on our line changes.
    ++out.control_answers;
  }
  // The other answers to our SET commands confirm what we asked; the port
  // keeps what it set, so they need nothing.
}

}  // namespace winplat::rfc2217
