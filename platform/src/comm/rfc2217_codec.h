// Telnet COM Port Control (RFC 2217) framing: option negotiation, port commands, IAC escaping.
#pragma once

#include <winplat/types.h>

#include <cstdint>
#include <span>
#include <vector>

namespace winplat::rfc2217 {

inline constexpr BYTE kIac = 255;
inline constexpr BYTE kDont = 254;
inline constexpr BYTE kDo = 253;
inline constexpr BYTE kWont = 252;
inline constexpr BYTE kWill = 251;
inline constexpr BYTE kSb = 250;
inline constexpr BYTE kSe = 240;

inline constexpr BYTE kOptionBinary = 0;
inline constexpr BYTE kOptionSga = 3;
inline constexpr BYTE kOptionComPort = 44;

// Client-to-server commands; the server answers with the value + 100.
inline constexpr BYTE kSetBaudrate = 1;
inline constexpr BYTE kSetDatasize = 2;
inline constexpr BYTE kSetParity = 3;
inline constexpr BYTE kSetStopsize = 4;
inline constexpr BYTE kSetControl = 5;
inline constexpr BYTE kNotifyLinestate = 6;
inline constexpr BYTE kNotifyModemstate = 7;
inline constexpr BYTE kSetLinestateMask = 10;
inline constexpr BYTE kSetModemstateMask = 11;
inline constexpr BYTE kPurgeData = 12;
inline constexpr BYTE kServerOffset = 100;

// SET-CONTROL values.
inline constexpr BYTE kControlNoFlow = 1;
inline constexpr BYTE kControlBreakOn = 5;
inline constexpr BYTE kControlBreakOff = 6;
inline constexpr BYTE kControlDtrOn = 8;
inline constexpr BYTE kControlDtrOff = 9;
inline constexpr BYTE kControlRtsOn = 11;
inline constexpr BYTE kControlRtsOff = 12;

// Modem state bits.
inline constexpr BYTE kModemCd = 0x80;
inline constexpr BYTE kModemRi = 0x40;
inline constexpr BYTE kModemDsr = 0x20;
inline constexpr BYTE kModemCts = 0x10;
inline constexpr BYTE kModemDeltaCd = 0x08;
inline constexpr BYTE kModemRiTrailing = 0x04;
inline constexpr BYTE kModemDeltaDsr = 0x02;
inline constexpr BYTE kModemDeltaCts = 0x01;

// Line state bits.
inline constexpr BYTE kLineBreak = 0x10;
inline constexpr BYTE kLineFraming = 0x08;
inline constexpr BYTE kLineParity = 0x04;
inline constexpr BYTE kLineOverrun = 0x02;

// Data with every IAC doubled; AppendEscaped adds it to `out` (which keeps its memory).
std::vector<BYTE> EscapeData(std::span<const BYTE> data);
void AppendEscaped(std::span<const BYTE> data, std::vector<BYTE>& out);

// IAC SB COM-PORT-OPTION command value... IAC SE, with IACs in the value doubled.
std::vector<BYTE> PortCommand(BYTE command, std::span<const BYTE> value);
std::vector<BYTE> PortCommand(BYTE command, BYTE value);
std::vector<BYTE> SetBaudrate(DWORD baud);

// What the client offers when it connects: binary both ways, suppress go
// ahead both ways, and the COM port option.
std::vector<BYTE> InitialNegotiation();

// What a stretch of received bytes means.
struct Received {
  std::vector<BYTE> data;      // payload, IACs undoubled
  std::vector<BYTE> reply;     // negotiation answers to send back
  bool have_modemstate = false;
  BYTE modemstate = 0;         // the last NOTIFY-MODEMSTATE seen
  BYTE linestate = 0;          // every NOTIFY-LINESTATE seen, or-ed
  unsigned control_answers = 0;  // answers to SET-CONTROL seen

  // Empty again, the vectors keeping their memory for the next stretch.
  void Clear() {
    data.clear();
    reply.clear();
    have_modemstate = false;
    modemstate = 0;
    linestate = 0;
    control_answers = 0;
  }
};

// Parses the server's stream. Holds partial commands between calls, so
// input may be split anywhere. Answers DO/WILL for the options it offered
// and refuses the others, each once per change (no negotiation loops).
class Decoder {
 public:
  Decoder();
  void Feed(std::span<const BYTE> bytes, Received& out);

 private:
  enum class State { Data, Iac, Option, Sub, SubIac };
  void OnOption(BYTE verb, BYTE option, Received& out);
  void OnSubnegotiation(Received& out);

  State m_state = State::Data;
  BYTE m_verb = 0;
  std::vector<BYTE> m_sub;
  // Options we have agreed to (ours: WILL sent; theirs: DO sent).
  bool m_we[256] = {};
  bool m_they[256] = {};
};

}  // namespace winplat::rfc2217
