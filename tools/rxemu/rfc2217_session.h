// The server side of Telnet COM Port Control (RFC 2217): option negotiation, port commands, notifications, IAC doubling.
#pragma once

#include <winplat/loopback.h>

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace rxemu {

namespace telnet {
inline constexpr std::uint8_t kIac = 255, kDont = 254, kDo = 253, kWont = 252, kWill = 251, kSb = 250, kSe = 240;
inline constexpr std::uint8_t kOptBinary = 0, kOptEcho = 1, kOptSga = 3, kOptComPort = 44;
// Port commands, client to server; the server answers with the same + 100.
inline constexpr std::uint8_t kSignature = 0, kSetBaudrate = 1, kSetDatasize = 2, kSetParity = 3, kSetStopsize = 4,
                              kSetControl = 5, kNotifyLinestate = 6, kNotifyModemstate = 7,
                              kFlowSuspend = 8, kFlowResume = 9, kSetLinestateMask = 10,
                              kSetModemstateMask = 11, kPurgeData = 12;
inline constexpr std::uint8_t kServerOffset = 100;
// Modem state bits (NOTIFY-MODEMSTATE).
inline constexpr std::uint8_t kModemCd = 0x80, kModemRi = 0x40, kModemDsr = 0x20, kModemCts = 0x10,
                              kModemDeltaCd = 0x08, kModemRiTrailing = 0x04, kModemDeltaDsr = 0x02,
                              kModemDeltaCts = 0x01;
// Line state bits (NOTIFY-LINESTATE).
inline constexpr std::uint8_t kLineBreak = 0x10, kLineFraming = 0x08, kLineParity = 0x04, kLineOverrun = 0x02;
}  // namespace telnet

// Receives what the client asks of the port. Called from Rfc2217Session::Receive.
class PortControl {
 public:
  virtual ~PortControl() = default;
  virtual void OnData(std::uint8_t value) = 0;
  virtual void OnSettings(const winplat::LoopbackLineSettings& settings) = 0;
  virtual void OnLines(DWORD lines) = 0;  // winplat::kLoopback* bits
  virtual void OnPurge(std::uint8_t what) = 0;  // 1 receive buffer, 2 transmit buffer, 3 both
};

// One client's session. Pure protocol: bytes in, bytes out; one thread.
// Malformed input (unknown commands, wrong lengths, values out of range) is
// answered with the setting still in force and changes nothing.
class Rfc2217Session {
 public:
  explicit Rfc2217Session(PortControl& port);

  // What the server says first: WILL and DO for BINARY and SGA, WILL COM-PORT-OPTION.
  void Start(std::vector<std::uint8_t>& out);
  // Bytes from the client; replies are appended to `out`.
  void Receive(std::span<const std::uint8_t> bytes, std::vector<std::uint8_t>& out);
  // Data to the client, IAC doubled.
  static void EncodeData(std::span<const std::uint8_t> bytes, std::vector<std::uint8_t>& out);
  // The device's modem lines (MS_* bits) changed, or may have: notifies the
  // client of the changes its mask selects.
  void ModemLines(DWORD modem_status, std::vector<std::uint8_t>& out);
  // Line errors (CE_* bits) to report, as its mask selects.
  void LineErrors(DWORD ce_errors, std::vector<std::uint8_t>& out);

  const winplat::LoopbackLineSettings& Settings() const { return m_settings; }
  DWORD Lines() const { return m_lines; }
  bool ComPortActive() const { return m_remote[telnet::kOptComPort]; }

  static std::uint8_t ModemStateOf(DWORD modem_status);

 private:
  enum class State : std::uint8_t { Data, Iac, Option, Sb, SbIac };
  void Negotiate(std::uint8_t verb, std::uint8_t option, std::vector<std::uint8_t>& out);
  void PortCommand(std::vector<std::uint8_t>& out);
  void Reply(std::uint8_t command, std::span<const std::uint8_t> value, std::vector<std::uint8_t>& out);
  std::uint8_t ControlReply(std::uint8_t request);

  PortControl& m_port;
  State m_state = State::Data;
  std::uint8_t m_verb = 0;
  std::vector<std::uint8_t> m_sb;
  std::array<bool, 256> m_local{};   // we do the option
  std::array<bool, 256> m_remote{};  // the client does it
  winplat::LoopbackLineSettings m_settings{9600, 8, 0, 0};
  DWORD m_lines = 0;
  std::uint8_t m_modem_mask = 0xFF;
  std::uint8_t m_line_mask = 0;
  std::uint8_t m_modem_sent = 0;  // state bits last notified
};

}  // namespace rxemu
