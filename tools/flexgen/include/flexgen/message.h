// Message content encoders: the 21-bit words of each fragment, with headers, checksums, signatures and fill.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "flexgen/packet.h"

namespace flexgen {

// Fragment numbers run 3 (first fragment), then 0, 1, 2, 0, 1, 2, ...
inline constexpr std::uint8_t kFirstFragment = 3;
constexpr std::uint8_t NextFragmentNumber(std::uint8_t previous) {
  return (previous == 2 || previous == 3) ? 0 : static_cast<std::uint8_t>(previous + 1);
}

enum class MoreFragments : std::uint8_t { No, Yes };

// Header fields shared by secure, alphanumeric and binary fragments.
struct FragmentControl {
  std::uint8_t message_number = 0;            // 6 bits
  std::uint8_t fragment_number = kFirstFragment;  // 2 bits
  MoreFragments more = MoreFragments::No;
};

// How the unused character places of a fragment's last word are filled. The receiver's count stops
// at ETX or NUL in the last fragment; in a fragment that more fragments follow only NUL is dropped
// under the default reader options, so Auto picks ETX for the last fragment and NUL otherwise.
enum class Fill : std::uint8_t { Auto, Etx, Nul };

// Sum of the three bytes (bits 16-20, 8-15, 0-7) of every word, 16 bits wrapping: the running
// checksum that the receiver side keeps over a fragment.
std::uint16_t WordByteSum(std::span<const std::uint32_t> words);

// Alphanumeric signature: (not (sum of the characters mod 256)) and 0x7F.
std::uint8_t AlphaSignature(std::string_view text);
// Binary signature over the low byte of each character: (not sum) and 0xFF.
std::uint8_t BinarySignature(std::span<const std::uint16_t> chars);

// Alphanumeric fragment (vector type 5). Words: header (bits 0-9 check value, 10 more fragments,
// 11-12 fragment number, 13-18 message number, 19-20 flags); in a first fragment the signature word
// (bits 0-6 signature, then two characters); then three 7-bit characters per word, lowest bits first.
// The check value makes (check + WordByteSum) = 1023 mod 1024.
struct AlphaFragmentSpec {
  std::string_view text;      // this fragment's characters, each below 0x80
  FragmentControl control;
  std::uint8_t header_flags = 0;  // header bits 19-20
  std::uint8_t signature = 0;     // used only in a first fragment
  Fill fill = Fill::Auto;
};
std::vector<std::uint32_t> EncodeAlphaFragment(const AlphaFragmentSpec& fragment);

// Secure fragment (vector type 0): header as alphanumeric with bits 19-20 = subtype, no signature
// word. Subtype 2 carries single bits (text holds '0' and '1'); other subtypes 7-bit characters.
struct SecureFragmentSpec {
  std::string_view text;
  FragmentControl control;
  std::uint8_t subtype = 0;
  Fill fill = Fill::Auto;  // for 7-bit subtypes
};
std::vector<std::uint32_t> EncodeSecureFragment(const SecureFragmentSpec& fragment);

// Binary fragment (vector type 6). Header: bits 0-11 check value, 12 more fragments, 13-14 fragment
// number, 15-20 message number; (check + WordByteSum) = 4095 mod 4096. A first fragment's second
// word: bits 0-3 flags, 4-7 bits per character (16 written as 0), 13-20 signature. Then the
// characters as one bit stream, lowest bits first. After the last character the word is filled with
// the complement of that character's top bit; when the data of a last fragment ends exactly at a
// word's end and 21 is a multiple of the character size, one more fill word follows, because the
// receiver's count adds nothing for a last word without a fill boundary.
struct BinaryFragmentSpec {
  std::span<const std::uint16_t> chars;
  std::uint8_t bits_per_char = 8;  // 1..16
  FragmentControl control;
  std::uint8_t flags = 0;          // second word bits 0-3
  std::uint8_t signature = 0;      // used only in a first fragment
};
std::vector<std::uint32_t> EncodeBinaryFragment(const BinaryFragmentSpec& fragment);

// Numeric digits: 4-bit values. Text uses the receiver's default table: '0'-'9', 'U' = 11,
// ' ' = 12, '-' = 13, ']' = 14, '[' = 15; value 10 (the spare character) has no letter: write it
// as '*'. Throws std::invalid_argument for any other character.
std::vector<std::uint8_t> NumericDigits(std::string_view text);

// Numeric message (vector types 3, 4, 7): one fragment. Standard and special: header bits 0-1 are
// the high two bits of the six-bit check value, digits start at bit 2. Numbered: bits 0-1 check,
// 2-7 message number, 8 and 9 flags, digits from bit 10. Digits run as one bit stream over the words,
// the rest filled with spaces (12). The check value K satisfies K = (not t) and 0x3F with
// s = WordByteSum (check bits zero) and t = s + ((s >> 6) and 3); its low four bits go in the vector.
struct NumericSpec {
  VectorType type = VectorType::StandardNumeric;
  std::span<const std::uint8_t> digits;  // values 0..15
  std::uint8_t message_number = 0;       // numbered numeric only
  std::uint8_t header_flags = 0;         // numbered numeric only: bit 0 -> header bit 8, bit 1 -> bit 9
};
struct NumericEncoding {
  std::vector<std::uint32_t> words;  // header first; 1..8 words
  std::uint8_t check = 0;            // the six-bit check value
  std::uint8_t CheckLow4() const { return check & 0xF; }
};
NumericEncoding EncodeNumeric(const NumericSpec& fragment);

// Short message subtype 0: three digits in the vector's bits 2-13; on a long address five more
// digits follow in the second vector word (from bit 0, space-filled).
struct ShortDigitsEncoding {
  std::uint16_t vector_data = 0;        // the 12 data bits for ShortMessageVector(0, ...)
  std::uint32_t second_word = 0;        // long addresses only
};
ShortDigitsEncoding EncodeShortDigits(std::span<const std::uint8_t> digits, AddressLength length);

// Characters per fragment that fill its words exactly: a first alphanumeric fragment of n words
// holds 2 + 3 (n - 2) characters, a later one 3 (n - 1).
constexpr unsigned AlphaCapacity(unsigned words, std::uint8_t fragment_number) {
  if (fragment_number == kFirstFragment) return words < 2 ? 0 : 2 + 3 * (words - 2);
  return words < 1 ? 0 : 3 * (words - 1);
}

}  // namespace flexgen
