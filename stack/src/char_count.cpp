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
  const int b = a[8] & 0x1F;
  const auto k = static_cast<std::uint8_t>(n.vector_word - n.words_remaining);
  if (k == 0) return 0;
  // A message without a character size (short message subtype 3) has no
  // characters of its own.
  if (b == 0) return 0;
  const std::uint8_t type = n.vector_type;
  const bool clean_first = n.first_fragment && !n.sequence_error;
  int hb = 21;
  switch (type) {
    case 0: hb = 21; break;
    case 1: return 0;
    case 2: hb = 9; break;
    case 3:
    case 4: hb = 2; break;
    case 5: hb = clean_first ? 28 : 21; break;
    case 6: hb = clean_first ? 42 : 21; break;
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
  const bool numeric = type == 3 || type == 4 || type == 7;
  if (numeric && k == 1) {
    h = 21 - hb;
  } else if (type == 5 && n.first_fragment && k == 2) {
    h = 14;
  }
  int l = 0;
  const bool bitwise = type == 6 || (type == 0 && n.secure_subtype == 2);
  const bool digits = numeric || type == 2;
  const bool text = type == 5 || (type == 0 && n.secure_subtype == 0);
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
        if ((v == 3 && (kNumericOptions & 2) != 0) || (v == 0 && type == 5)) --l;
      } else if (v == 3 || (v == 0 && type == 5)) {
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
