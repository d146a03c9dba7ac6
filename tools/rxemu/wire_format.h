// The receiver's side of the serial line's format: line settings, the six-byte frame, its check byte, commands and answers.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

// The emulator states the format from the receiver's side on its own; a test
// holds it against the driver's statement byte for byte, so a wrong constant
// cannot be agreed by both.
namespace rxemu::wire {

// Link: 19200 baud 8N1. Identification: 1200 baud 7N1.
inline constexpr std::uint32_t kLinkBaudRate = 19200;
inline constexpr std::uint8_t kLinkDataBits = 8;
inline constexpr std::uint32_t kIdentBaudRate = 1200;
inline constexpr std::uint8_t kIdentDataBits = 7;

// Every frame, either way: a type byte, four payload bytes, a check byte.
inline constexpr std::size_t kFrameSize = 6;
using Frame = std::array<std::uint8_t, kFrameSize>;

// Commands the receiver accepts from the PC.
enum Command : std::uint8_t {
  CmdResetLink = 0x01,      // answered with FrameVersion
  CmdIndicator = 0x07,      // payload byte 0: 1 on, 0 off; not answered
  CmdStatusRequest = 0x08,  // answered with FrameStatus
  CmdEepromWrite = 0x0A,    // address, value, then the two enable bytes; answered with FrameEepromEcho
};

// Frames the receiver sends.
enum Answer : std::uint8_t {
  FrameVersion = 0x81,     // major, minor firmware version
  FrameData = 0x85,        // a packet word, most significant byte first
  FrameStatus = 0x88,      // four status bytes
  FrameEepromEcho = 0x8A,  // address, the value the cell now holds
};

// An EEPROM write is carried out only with these two bytes after the value.
inline constexpr std::uint8_t kEepromEnableHigh = 0x5A;
inline constexpr std::uint8_t kEepromEnableLow = 0xC3;
inline constexpr std::size_t kEepromSize = 256;

// The check byte: the low eight bits of the sum of the first five bytes, with
// bit 0 forced on (a frame therefore never ends in a zero byte).
constexpr std::uint8_t CheckOf(const std::uint8_t* first_five) {
  std::uint8_t sum = 0;
  for (std::size_t i = 0; i < kFrameSize - 1; ++i) sum = static_cast<std::uint8_t>(sum + first_five[i]);
  return static_cast<std::uint8_t>(sum | 0x01);
}

constexpr Frame BuildFrame(std::uint8_t type, std::uint8_t b1 = 0, std::uint8_t b2 = 0, std::uint8_t b3 = 0,
                           std::uint8_t b4 = 0) {
  Frame frame{type, b1, b2, b3, b4, 0};
  frame[kFrameSize - 1] = CheckOf(frame.data());
  return frame;
}

constexpr Frame DataFrame(std::uint32_t word) {
  return BuildFrame(FrameData, static_cast<std::uint8_t>(word >> 24), static_cast<std::uint8_t>(word >> 16),
                    static_cast<std::uint8_t>(word >> 8), static_cast<std::uint8_t>(word));
}

constexpr bool IsKnownCommand(std::uint8_t type) {
  switch (type) {
    case CmdResetLink:
    case CmdIndicator:
    case CmdStatusRequest:
    case CmdEepromWrite:
      return true;
    default:
      return false;
  }
}

// A command the receiver acts on: a known type and a check byte that matches.
constexpr bool IsValidCommand(const Frame& frame) {
  return IsKnownCommand(frame[0]) && frame[kFrameSize - 1] == CheckOf(frame.data());
}

}  // namespace rxemu::wire
