// The receiver's wire protocol: line settings, frame and command types, the check byte, frame building and checking.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace recvdev {

// Shared by the device module's link and the receiver emulator; no I/O here.
namespace receiver_protocol {

// Link line: 19200 baud, 8 data bits, no parity, one stop bit, binary.
inline constexpr std::uint32_t kLinkBaudRate = 19200;
inline constexpr std::uint8_t kLinkDataBits = 8;
// Identification line: 1200 baud, 7 data bits, no parity, one stop bit.
inline constexpr std::uint32_t kIdentBaudRate = 1200;
inline constexpr std::uint8_t kIdentDataBits = 7;

inline constexpr std::size_t kFrameSize = 6;
inline constexpr std::size_t kCheckedBytes = 5;  // the check byte covers bytes 0 to 4
using Frame = std::array<std::uint8_t, kFrameSize>;
using Payload = std::array<std::uint8_t, 4>;

// Frames the receiver sends. 0x82-0x84, 0x86, 0x87, 0x89 and 0x8B are valid types
// that carry nothing the link acts on (0x8B is a second echo type).
enum FrameType : std::uint8_t {
  FrameVersion = 0x81,     // byte 1 major, byte 2 minor firmware version
  FrameData = 0x85,        // bytes 1-4 one packet word, most significant byte first
  FrameStatus = 0x88,      // bytes 1-4 status bytes 1-4
  FrameEepromEcho = 0x8A,  // byte 1 EEPROM address, byte 2 the value now stored
  FrameEepromEcho2 = 0x8B,
};
inline constexpr std::uint8_t kFirstFrameType = 0x81;
inline constexpr std::uint8_t kLastFrameType = 0x8B;

// Commands the PC sends.
enum CommandType : std::uint8_t {
  CmdResetLink = 0x01,      // answered by FrameVersion
  CmdIndicator = 0x07,      // byte 1: 1 on, 0 off; no answer
  CmdStatusRequest = 0x08,  // answered by FrameStatus
  CmdEepromWrite = 0x0A,    // byte 1 address, byte 2 value, bytes 3-4 kEepromWriteEnable
};

// The two bytes every CmdEepromWrite carries in bytes 3 and 4; the receiver
// refuses a write without them (it echoes the value it still holds).
inline constexpr std::array<std::uint8_t, 2> kEepromWriteEnable = {0x5A, 0xC3};
inline constexpr std::size_t kEepromSize = 256;

// Status byte 1 of FrameStatus.
inline constexpr std::uint8_t kStatusOk = 0;
inline constexpr std::uint8_t kStatusOkAlt = 1;
inline constexpr std::uint8_t kStatusRestart = 2;      // the link restarts
inline constexpr std::uint8_t kStatusFault = 3;        // a fault, code in status byte 2
inline constexpr std::uint8_t kStatusFatalFault = 4;   // a fault, code in status byte 2
inline constexpr std::uint8_t kFaultNeedsProgramming = 0x31;  // with kStatusFault
inline constexpr std::uint8_t kRestartUncounted = 0x24;        // with kStatusRestart

// The sum of bytes 0 to 4 modulo 256 with its lowest bit set, so never 0.
constexpr std::uint8_t CheckByte(std::span<const std::uint8_t, kCheckedBytes> bytes) {
  unsigned sum = 0;
  for (std::uint8_t b : bytes) sum += b;
  return static_cast<std::uint8_t>((sum & 0xFFu) | 1u);
}

constexpr Frame BuildFrame(std::uint8_t type, const Payload& payload) {
  Frame frame{type, payload[0], payload[1], payload[2], payload[3], 0};
  frame[5] = CheckByte(std::span<const std::uint8_t, kCheckedBytes>(frame.data(), kCheckedBytes));
  return frame;
}
constexpr Frame BuildFrame(std::uint8_t type, std::uint8_t b1 = 0, std::uint8_t b2 = 0, std::uint8_t b3 = 0,
                           std::uint8_t b4 = 0) {
  return BuildFrame(type, Payload{b1, b2, b3, b4});
}

// The zero frame: six zero bytes, no check byte; only the PC sends it.
inline constexpr Frame kZeroFrame{};

constexpr bool HasValidCheck(std::span<const std::uint8_t, kFrameSize> frame) {
  return frame[5] == CheckByte(frame.first<kCheckedBytes>());
}

// A frame from the receiver: type 0x81 to 0x8B and the right check byte.
constexpr bool IsValidFrame(std::span<const std::uint8_t, kFrameSize> frame) {
  return frame[0] >= kFirstFrameType && frame[0] <= kLastFrameType && HasValidCheck(frame);
}

constexpr bool IsKnownCommand(std::uint8_t type) {
  return type == CmdResetLink || type == CmdIndicator || type == CmdStatusRequest || type == CmdEepromWrite;
}

// A command from the PC: a known command type and the right check byte.
constexpr bool IsValidCommand(std::span<const std::uint8_t, kFrameSize> frame) {
  return IsKnownCommand(frame[0]) && HasValidCheck(frame);
}

// A data frame for one packet word.
constexpr Frame DataFrame(std::uint32_t word) {
  return BuildFrame(FrameData, static_cast<std::uint8_t>(word >> 24), static_cast<std::uint8_t>(word >> 16),
                    static_cast<std::uint8_t>(word >> 8), static_cast<std::uint8_t>(word));
}
constexpr std::uint32_t DataWord(std::span<const std::uint8_t, kFrameSize> frame) {
  return (std::uint32_t{frame[1]} << 24) | (std::uint32_t{frame[2]} << 16) | (std::uint32_t{frame[3]} << 8) |
         std::uint32_t{frame[4]};
}

constexpr Frame EepromWriteCommand(std::uint8_t address, std::uint8_t value) {
  return BuildFrame(CmdEepromWrite, address, value, kEepromWriteEnable[0], kEepromWriteEnable[1]);
}

}  // namespace receiver_protocol

}  // namespace recvdev
