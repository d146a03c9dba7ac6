// Packet log records: one packet word per 4-byte big-endian record, nothing else in the file.
#pragma once

#include <winplat/types.h>

#include <array>

namespace recvdev {

// A packet as the message manager holds it: the packet word's 4 bytes in
// little-endian order (byte 3 is the identifier).
using PacketBytes = std::array<BYTE, 4>;

inline constexpr DWORD kPacketRecordSize = 4;

// Record byte j is packet byte 3 - j; the same reversal turns a record back
// into a packet.
inline PacketBytes ReversePacketBytes(const BYTE bytes[4]) {
  return {bytes[3], bytes[2], bytes[1], bytes[0]};
}

// Whole records in a file of `length` bytes; a trailing part is never replayed.
constexpr DWORD PacketRecordCount(DWORD length) { return length / kPacketRecordSize; }

}  // namespace recvdev
