// Character count of a fragment: how many characters its received words yield, without trailing fill.
#include "decoder.h"

namespace pagestack {
namespace {

// Are the `remaining` bits that follow position `h` of `x`, in groups of
// `bits`, all the complement of the character's top bit `f`?
bool OnlyFillFollows(std::uint32_t x, int remaining, int bits, unsigned f) {
  while (remaining > 0) {
    const int g = bits < remaining ? bits : remaining;
    const unsigned group = BitField(x, remaining, g);
    const unsigned ones = (1u << g) - 1u;
    const bool fill = (group == ones && f == 0) || (group == 0 && f == 1);
    if (!fill) return false;
    remaining -= g;
  }
  return true;
}

}  // namespace

unsigned Decoder::CharacterCount(BuildNode& n, const std::uint32_t* last) {
  const BYTE* a = Attr(n);
  const int b = MessageAttributes(a).BitsPerCharacter();
  const auto k = static_cast<std::uint8_t>(n.vector_word - n.words_remaining);
  if (k == 0) return 0;
  // A message without a character size (short message subtype 3) has no
  // characters of its own.
  if (b == 0) return 0;
  const VectorType type = n.vector_type;
  const bool clean_first = n.first_fragment && !n.sequence_error;
  int hb = 21;
  switch (type) {
    case VectorType::Secure: hb = 21; break;
    case VectorType::ShortInstruction: return 0;
    case VectorType::ShortMessage: hb = 9; break;
    case VectorType::StandardNumeric:
    case VectorType::SpecialNumeric: hb = 2; break;
    case VectorType::Alphanumeric: hb = clean_first ? 28 : 21; break;
    case VectorType::Binary: hb = clean_first ? 42 : 21; break;
    default: hb = 10; break;
  }
  const int c = (k - 1) * 21;
  int e;
  int d;
  if (hb < c) {
    e = c - hb;
    d = 21;
  } else if (c + 21 > hb) {
    e = 0;
    d = c + 21 - hb;
  } else {
    return 0;
  }
  if (last == nullptr) return static_cast<unsigned>((e + d) / b);

  const std::uint32_t x = *last;
  const int r = e % b;
  int m = b - r;
  int h = 21;
  const bool numeric = type == VectorType::StandardNumeric || type == VectorType::SpecialNumeric || type == VectorType::NumberedNumeric;
  if (numeric && k == 1) {
    h = 21 - hb;
  } else if (type == VectorType::Alphanumeric && n.first_fragment && k == 2) {
    h = 14;
  }
  int l = 0;
  const bool bitwise = type == VectorType::Binary || (type == VectorType::Secure && n.secure_subtype == 2);
  const bool digits = numeric || type == VectorType::ShortMessage;
  const bool text = type == VectorType::Alphanumeric || (type == VectorType::Secure && n.secure_subtype == 0);
  while (h > 0) {
    const unsigned v = BitField(x, h, m);
    if (bitwise) {
      const int taken = m < h ? m : h;
      const unsigned f = (v >> (taken - 1)) & 1u;
      const int o = h - m;
      if (o == 0 && !n.more_fragments && r == 0) {
        l = 0;
        break;
      }
      if (OnlyFillFollows(x, o, b, f)) {
        ++l;
        break;
      }
    } else if (digits) {
      if (v == 12) {
        const int o = h - m;
        if (o < b) break;
        int rest = o;
        while (rest >= b && BitField(x, rest, b) == 12) rest -= b;
        if (rest < b) break;  // the word ends in spaces
      }
    } else if (text) {
      if (n.more_fragments) {
        if ((v == 3 && (kNumericOptions & 2) != 0) || (v == 0 && type == VectorType::Alphanumeric)) --l;
      } else if (v == 3 || (v == 0 && type == VectorType::Alphanumeric)) {
        h = 0;
      }
    }
    if (b > h) {
      h = 0;
    } else {
      ++l;
      h -= m;
      if (b > h) h = 0;
    }
    m = b;
  }
  const int count = e + b * l;
  return count > 0 ? static_cast<unsigned>(count / b) : 0;
}

}  // namespace pagestack
