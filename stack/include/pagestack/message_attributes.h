// The 14-byte message attribute record that CVFSGetMsgAttrib fills: its fields by name, and the vector types.
#pragma once

#include <pagestack/pagestack.h>

#include <cstddef>
#include <cstdint>

// Not included by pagestack.h: a client that reads the record by name
// includes it, and its names stay in namespace pagestack.
namespace pagestack {

// The vector type of a message (attribute byte 8, bits 5 to 7).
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

// Byte offsets of the fields; the 16-bit fields are little-endian.
namespace attr {
inline constexpr std::size_t kWords = 0;           // 16 bits: words of the message
inline constexpr std::size_t kCharacters = 2;      // 16 bits: characters it yields
inline constexpr std::size_t kNumber = 4;          // 16 bits: bits 0-5 message number, 6-15 sequence counter
inline constexpr std::size_t kSignature = 6;       // the signature the message carries
inline constexpr std::size_t kHeaderFlags = 7;     // header flags, by vector type
inline constexpr std::size_t kTypeAndSize = 8;     // vector type and bits per character
inline constexpr std::size_t kFlags = 9;           // phase and the flags below
inline constexpr std::size_t kStatus = 10;         // the status bits below
inline constexpr std::size_t kErrorWords = 11;     // words that came with the error flag (wraps)
inline constexpr std::size_t kAddressIndex = 12;   // address index of the receiving address
inline constexpr std::size_t kTemporary = 13;      // kTemporaryBase + temporary address, or 0

// kTypeAndSize
inline constexpr unsigned kVectorTypeShift = 5;
inline constexpr std::uint8_t kBitsPerCharMask = 0x1F;
// kNumber
inline constexpr unsigned kSequenceShift = 6;
inline constexpr std::uint16_t kMessageNumberMask = 0x3F;
// kFlags
inline constexpr std::uint8_t kPhaseMask = 0x03;
inline constexpr std::uint8_t kFlagContinuationHeader = 0x04;  // a continuation header had header bit 19 or 20
inline constexpr std::uint8_t kFlagAddress = 0x08;
inline constexpr std::uint8_t kFlagContinued = 0x10;           // a later fragment was joined
inline constexpr std::uint8_t kFlagLongAddress = 0x20;
inline constexpr std::uint8_t kFlagTemporary = 0x40;
inline constexpr std::uint8_t kFlagFinishedAtOnce = 0x80;      // address only, or a short message
// kStatus
inline constexpr std::uint8_t kStatusComplete = 0x80;
inline constexpr std::uint8_t kStatusDamaged = 0x40;
inline constexpr std::uint8_t kStatusSequenceError = 0x20;
inline constexpr std::uint8_t kStatusTimedOut = 0x10;
inline constexpr std::uint8_t kStatusExpired = 0x08;
inline constexpr std::uint8_t kStatusIncomplete = 0x04;
// kTemporary
inline constexpr std::uint8_t kTemporaryBase = 0x80;
}  // namespace attr

// A read-only view of a record of CVFS_ATTRIBUTE_BYTES bytes.
class MessageAttributes {
 public:
  explicit MessageAttributes(const BYTE* bytes) : m_bytes(bytes) {}

  const BYTE* Bytes() const { return m_bytes; }
  unsigned Words() const { return Get16(attr::kWords); }
  unsigned Characters() const { return Get16(attr::kCharacters); }
  BYTE Signature() const { return m_bytes[attr::kSignature]; }
  BYTE HeaderFlags() const { return m_bytes[attr::kHeaderFlags]; }
  VectorType Type() const { return static_cast<VectorType>(m_bytes[attr::kTypeAndSize] >> attr::kVectorTypeShift); }
  unsigned BitsPerCharacter() const { return m_bytes[attr::kTypeAndSize] & attr::kBitsPerCharMask; }
  BYTE Flags() const { return m_bytes[attr::kFlags]; }
  bool FinishedAtOnce() const { return (Flags() & attr::kFlagFinishedAtOnce) != 0; }
  BYTE Status() const { return m_bytes[attr::kStatus]; }
  BYTE ErrorWords() const { return m_bytes[attr::kErrorWords]; }
  BYTE AddressIndex() const { return m_bytes[attr::kAddressIndex]; }
  bool ToTemporaryAddress() const { return m_bytes[attr::kTemporary] >= attr::kTemporaryBase; }
  // Meaningful when ToTemporaryAddress.
  unsigned TemporaryAddress() const { return m_bytes[attr::kTemporary] - attr::kTemporaryBase; }

 private:
  unsigned Get16(std::size_t at) const { return m_bytes[at] | (static_cast<unsigned>(m_bytes[at + 1]) << 8); }

  const BYTE* m_bytes;
};

}  // namespace pagestack
