// The packet log format: one packet word per 4-byte big-endian record, nothing else in the file.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace pktlog {

// Record n starts at byte 4 * n; there is no header, trailer or separator.
inline constexpr std::size_t kRecordSize = 4;

// Whole records in a file of `length` bytes; a trailing part of a record is not one.
constexpr std::uint64_t RecordCount(std::uint64_t length) { return length / kRecordSize; }

// Record byte j holds bits 31-8j .. 24-8j of the word (identifier first).
constexpr std::array<std::uint8_t, 4> EncodeRecord(std::uint32_t word) {
  return {static_cast<std::uint8_t>(word >> 24), static_cast<std::uint8_t>(word >> 16),
          static_cast<std::uint8_t>(word >> 8), static_cast<std::uint8_t>(word)};
}
constexpr std::uint32_t DecodeRecord(const std::uint8_t* record) {
  return (std::uint32_t{record[0]} << 24) | (std::uint32_t{record[1]} << 16) |
         (std::uint32_t{record[2]} << 8) | std::uint32_t{record[3]};
}

// A packet as the device module and the stack hold it: the word's 4 bytes in
// little-endian order (byte 3 is the identifier). Record byte j is packet
// byte 3 - j, so the same reversal turns either into the other.
using PacketBytes = std::array<std::uint8_t, 4>;
constexpr PacketBytes PacketOfRecord(const std::uint8_t* record) { return {record[3], record[2], record[1], record[0]}; }
constexpr std::array<std::uint8_t, 4> RecordOfPacket(const std::uint8_t* packet) {
  return {packet[3], packet[2], packet[1], packet[0]};
}

}  // namespace pktlog
