// Packet words as the receiver delivers them: identifiers, fields and the encoders of single packets and vectors.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace flexgen {

// FLEX phase of a packet (bits 21-22).
enum class Phase : std::uint8_t { A = 0, B = 1, C = 2, D = 3 };

// The uncorrectable-error flag (bit 23) of block information, address and word packets.
enum class ErrorMark : std::uint8_t { Clear, Set };

// Vector types (bits 16-18 of a vector word).
enum class VectorType : std::uint8_t {
  Secure = 0,
  ShortInstruction = 1,
  ShortMessage = 2,
  StandardNumeric = 3,
  SpecialNumeric = 4,
  Alphanumeric = 5,
  Binary = 6,
  NumberedNumeric = 7,
};

inline constexpr std::uint32_t kInfoMask = 0x1FFFFF;  // the 21 information bits of a codeword
inline constexpr std::uint8_t kIdBlockInfo = 0x00;
inline constexpr std::uint8_t kIdAddress = 0x01;
inline constexpr std::uint8_t kFirstWordNumber = 2;    // word packets carry word numbers 2..87
inline constexpr std::uint8_t kLastWordNumber = 87;
inline constexpr std::uint8_t kIdStatus = 0x7F;
inline constexpr std::uint8_t kIdPartId = 0xFF;
inline constexpr std::uint32_t kPhaseShift = 21;
inline constexpr std::uint32_t kErrorBit = 1u << 23;

// Status word bits that the rest of the system reads.
inline constexpr std::uint16_t kStatusEndOfFrame = 0x0004;
inline constexpr std::uint16_t kStatusHardwareResponding = 0x0010;
inline constexpr std::uint16_t kStatusCarrier = 0x8000;
// What a receiver with carrier sends at the end of every frame.
inline constexpr std::uint16_t kDefaultFrameStatus = kStatusCarrier | kStatusHardwareResponding | kStatusEndOfFrame;

// Temporary addresses 0..15 arrive with address index 0x80..0x8F.
inline constexpr std::uint8_t kTemporaryIndexBase = 0x80;

// Every encoder below checks its fields and throws std::invalid_argument naming the field that does
// not fit; none of them masks a value silently.

// A packet from its identifier, 21 information bits, phase and error flag.
std::uint32_t Packet(std::uint8_t id, std::uint32_t info, Phase phase = Phase::A,
                     ErrorMark error = ErrorMark::Clear);

// A word packet: identifier = word number 2..87.
std::uint32_t WordPacket(std::uint8_t word_number, std::uint32_t info, Phase phase = Phase::A,
                         ErrorMark error = ErrorMark::Clear);

enum class VectorPresence : std::uint8_t { Follows, None };
enum class AddressLength : std::uint8_t { Short, Long };

struct AddressPacketFields {
  std::uint8_t vector_word = 0;  // bits 0-6: word number of the vector, 0..87 (ignored when no vector)
  VectorPresence vector = VectorPresence::Follows;  // bit 7 set for None
  std::uint8_t index = 0;        // bits 8-15: address list index, or 0x80 + temporary address
  AddressLength length = AddressLength::Short;      // bit 20
  Phase phase = Phase::A;
  ErrorMark address_flag = ErrorMark::Clear;        // bit 23
};
std::uint32_t AddressPacket(const AddressPacketFields& fields);

// Status packet: bits 0-15 status word; with a frame number, bits 16-22 hold it and bit 23 marks it valid.
std::uint32_t StatusPacket(std::uint16_t status, std::optional<std::uint8_t> frame = std::nullopt);

// Block information packet: bits 0-13 value, bits 16-18 function, bit 23 error flag.
std::uint32_t BlockInfoPacket(std::uint8_t function, std::uint16_t value,
                              ErrorMark error = ErrorMark::Clear);

// The network's date and time as block information values. Function 1, the date: bits 0-4 the
// year modulo 32 counted from 1994, bits 5-9 the day, bits 10-13 the month. Function 2, the time:
// bits 0-4 the hour, bits 5-10 the minute, bits 11-13 the seconds in steps of 7.5 s. Both name the
// start of frame 0 of the cycle.
inline constexpr std::uint8_t kDateFunction = 1;
inline constexpr std::uint8_t kTimeFunction = 2;
struct NetworkTimeValues {
  std::uint16_t date;
  std::uint16_t time;
};
// From "YYYY-MM-DDTHH:MM:SS" with an optional ".5" (seconds a multiple of 7.5: 00, 07.5, 15 ...
// 52.5; year 1994 or later). Throws std::invalid_argument with the reason.
NetworkTimeValues ParseNetworkTime(std::string_view text);

// Part identification packet: identifier 0xFF; the stack does not read the 24 content bits.
std::uint32_t PartIdPacket(std::uint32_t content = 0);

// Vector information bits (21 bits; put them into a WordPacket).
// Secure, alphanumeric, binary: bits 0-6 start word, bits 7-13 length in words (1..127).
std::uint32_t MessageVector(VectorType type, std::uint8_t start_word, std::uint8_t length_words);
// Numeric types: bits 0-6 start word, bits 7-9 length - 1 (length 1..8), bits 10-13 low four bits
// of the six-bit numeric check value.
std::uint32_t NumericVector(VectorType type, std::uint8_t start_word, std::uint8_t length_words,
                            std::uint8_t check_low4);
// Short message: bits 0-1 subtype, bits 2-13 data.
std::uint32_t ShortMessageVector(std::uint8_t subtype, std::uint16_t data12);
// Short instruction: bits 0-2 instruction, bits 3-13 its data.
std::uint32_t InstructionVector(std::uint8_t instruction, std::uint16_t data11);
// Short instruction 0, temporary address assignment: bits 3-9 assigned frame, bits 10-13 temporary address.
std::uint32_t TempAssignVector(std::uint8_t assigned_frame, std::uint8_t temporary_address);

// Field accessors, for dumps and tests.
constexpr std::uint8_t IdOf(std::uint32_t word) { return static_cast<std::uint8_t>(word >> 24); }
constexpr Phase PhaseOf(std::uint32_t word) { return static_cast<Phase>((word >> kPhaseShift) & 3u); }
constexpr bool HasErrorFlag(std::uint32_t word) { return (word & kErrorBit) != 0; }
constexpr std::uint32_t InfoOf(std::uint32_t word) { return word & kInfoMask; }
constexpr char PhaseLetter(Phase phase) { return static_cast<char>('A' + static_cast<int>(phase)); }

}  // namespace flexgen
