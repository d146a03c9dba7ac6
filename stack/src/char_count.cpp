// Character count of a fragment: how many characters its received words yield, without trailing fill.
#include "decoder.h"

namespace pagestack {
namespace {

// Bits of message data in one stored word.
constexpr int kWordBits = 21;

// Are the `bits_after` bits that follow in `word`, in groups of `char_bits`,
// all the complement of the character's top bit `top_bit`? Then they are fill.
bool OnlyFillFollows(std::uint32_t word, int bits_after, int char_bits, unsigned top_bit) {
  while (bits_after > 0) {
    const int group_bits = char_bits < bits_after ? char_bits : bits_after;
    const unsigned group = BitField(word, bits_after, group_bits);
    const unsigned ones = (1u << group_bits) - 1u;
    const bool fill = (group == ones && top_bit == 0) || (group == 0 && top_bit == 1);
    if (!fill) return false;
    bits_after -= group_bits;
  }
  return true;
}

// Bits of the first data word that the message's own header takes, by vector type.
int HeaderBits(const BuildNode& n) {
  const bool clean_first = n.first_fragment && !n.sequence_error;
  switch (n.vector_type) {
    case VectorType::Secure: return 21;
    case VectorType::ShortMessage: return 9;
    case VectorType::StandardNumeric:
    case VectorType::SpecialNumeric: return 2;
    case VectorType::Alphanumeric: return clean_first ? 28 : 21;  // the first fragment adds the 7-bit signature
    case VectorType::Binary: return clean_first ? 42 : 21;
    default: return 10;  // numbered numeric
  }
}

}  // namespace

// Without `last`, every data bit past the header counts as characters. With
// the fragment's last word, the characters of that word are counted one by
// one, so that trailing fill (spaces of a numeric message, the fill of text,
// the fill bits of binary data) is left out.
unsigned Decoder::CharacterCount(BuildNode& n, const std::uint32_t* last) {
  const BYTE* a = Attr(n);
  const int char_bits = static_cast<int>(MessageAttributes(a).BitsPerCharacter());
  const auto words_received = static_cast<std::uint8_t>(n.vector_word - n.words_remaining);
  if (words_received == 0) return 0;
  // A message without a character size (short message subtype 3) has no
  // characters of its own.
  if (char_bits == 0) return 0;
  const VectorType type = n.vector_type;
  // A short instruction carries no characters.
  if (type == VectorType::ShortInstruction) return 0;
  const int header_bits = HeaderBits(n);

  // Character bits in the words before the last one, and in the last one.
  const int bits_before_last = (words_received - 1) * kWordBits;
  int chars_before_last;
  int chars_in_last;
  if (header_bits < bits_before_last) {
    chars_before_last = bits_before_last - header_bits;
    chars_in_last = kWordBits;
  } else if (bits_before_last + kWordBits > header_bits) {
    chars_before_last = 0;
    chars_in_last = bits_before_last + kWordBits - header_bits;
  } else {
    return 0;  // the header has not ended yet
  }
  if (last == nullptr) return static_cast<unsigned>((chars_before_last + chars_in_last) / char_bits);

  const std::uint32_t word = *last;
  // A character may start in the word before and end in this one: its first
  // group here is only the bits it still lacks.
  const int split_bits = chars_before_last % char_bits;
  int group_bits = char_bits - split_bits;
  int bits_left = kWordBits;
  const bool numeric = type == VectorType::StandardNumeric || type == VectorType::SpecialNumeric || type == VectorType::NumberedNumeric;
  if (numeric && words_received == 1) {
    bits_left = kWordBits - header_bits;
  } else if (type == VectorType::Alphanumeric && n.first_fragment && words_received == 2) {
    bits_left = 14;  // the signature's 7 bits lead the second word of the first fragment
  }
  int chars_in_word = 0;
  const bool bitwise = type == VectorType::Binary || (type == VectorType::Secure && n.secure_subtype == 2);
  const bool digits = numeric || type == VectorType::ShortMessage;
  const bool text = type == VectorType::Alphanumeric || (type == VectorType::Secure && n.secure_subtype == 0);
  constexpr unsigned kDigitSpace = 12;
  constexpr unsigned kTextFill = 3;  // ETX
  while (bits_left > 0) {
    const unsigned value = BitField(word, bits_left, group_bits);
    if (bitwise) {
      const int taken = group_bits < bits_left ? group_bits : bits_left;
      const unsigned top_bit = (value >> (taken - 1)) & 1u;
      const int bits_after = bits_left - group_bits;
      if (bits_after == 0 && !n.more_fragments && split_bits == 0) {
        chars_in_word = 0;
        break;
      }
      if (OnlyFillFollows(word, bits_after, char_bits, top_bit)) {
        ++chars_in_word;
        break;
      }
    } else if (digits) {
      if (value == kDigitSpace) {
        const int bits_after = bits_left - group_bits;
        if (bits_after < char_bits) break;
        int rest = bits_after;
        while (rest >= char_bits && BitField(word, rest, char_bits) == kDigitSpace) rest -= char_bits;
        if (rest < char_bits) break;  // the word ends in spaces
      }
    } else if (text) {
      if (n.more_fragments) {
        if (value == 0 && type == VectorType::Alphanumeric) --chars_in_word;
      } else if (value == kTextFill || (value == 0 && type == VectorType::Alphanumeric)) {
        bits_left = 0;
      }
    }
    if (char_bits > bits_left) {
      bits_left = 0;
    } else {
      ++chars_in_word;
      bits_left -= group_bits;
      if (char_bits > bits_left) bits_left = 0;
    }
    group_bits = char_bits;
  }
  const int count = chars_before_last + char_bits * chars_in_word;
  return count > 0 ? static_cast<unsigned>(count / char_bits) : 0;
}

}  // namespace pagestack
