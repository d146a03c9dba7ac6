// Receiver-side character count and reader, for round-trip checks of the encoders.
#include "receiver_model.h"

namespace flexgen::test {
namespace {

// Bits of the 21 information bits from position h (21 = bit 0) upwards, at most m of them.
unsigned Field(std::uint32_t x, int h, int m, int* taken) {
  // h is the number of bits still unread, so the field starts at bit 21 - h. With h = 14 and m = 7
  // it is bits 7-13; with h = 2 and m = 7 just bits 19-20 are left and taken is 2.
  const int start = 21 - h;
  const int count = m < h ? m : h;
  *taken = count;
  return (x >> start) & ((1u << count) - 1);
}

// Groups of b bits from position h down to the end of the word; true when all are fill.
bool RestIsFill(std::uint32_t x, int h, int b, bool top_bit_set) {
  // Fill is the opposite of the last data bit: zeros after a 1, ones after a 0. With h = 0 there
  // is nothing to contradict it and the result is true.
  while (h > 0) {
    int taken;
    const unsigned v = Field(x, h, b, &taken);
    const unsigned ones = (1u << taken) - 1;
    if (top_bit_set ? v != 0 : v != ones) return false;
    h -= taken;
  }
  return true;
}

bool EndsInSpaces(std::uint32_t x, int h, int b) {
  // Value 12 is the numeric space. A remainder shorter than one digit is ignored, so h < b gives
  // true.
  while (h >= b) {
    int taken;
    if (Field(x, h, b, &taken) != 12) return false;
    h -= b;
  }
  return true;
}

}  // namespace

unsigned CountCharacters(unsigned type, unsigned bits, const ModelFragment& f) {
  const int k = static_cast<int>(f.words.size());
  const int b = static_cast<int>(bits);
  if (k == 0 || type == 1) return 0;
  // hb is the number of bits ahead of the first character. It must agree with the starting places
  // in ReadCharacters: 2 here leaves 19 there, 10 leaves 11, and 28 is a header word plus the
  // 7-bit signature.
  int hb = 21;
  if (type == 2) hb = 9;
  if (type == 3 || type == 4) hb = 2;
  if (type == 5) hb = f.first ? 28 : 21;
  if (type == 6) hb = f.first ? 42 : 21;
  if (type == 7) hb = 10;
  const int c = (k - 1) * 21;
  int e;
  // e counts the character bits in the words before the last. It is 0 when the characters begin in
  // the last word, and a fragment that ends within its header adds no characters.
  if (hb < c) {
    e = c - hb;
  } else if (c + 21 > hb) {
    e = 0;
  } else {
    return 0;
  }
  const std::uint32_t x = f.words.back();
  // r bits of a split character lie in the word before, so the first group here is the m bits that
  // complete it. For 4-bit digits and e = 19, r is 3 and m is 1.
  const int r = e % b;
  int m = b - r;
  int h = 21;
  if ((type == 3 || type == 4 || type == 7) && k == 1) h = 21 - hb;
  if (type == 5 && f.first && k == 2) h = 14;
  int l = 0;
  const bool numeric = type == 2 || type == 3 || type == 4 || type == 7;
  while (h > 0) {
    int taken;
    const unsigned v = Field(x, h, m, &taken);
    if (type == 6) {
      const bool top = (v >> (taken - 1)) & 1u;
      const int o = h - taken;
      // With r = 0 a group can end exactly at the word's end when b divides 21. Getting there
      // without a fill boundary means the word counts as fill alone, leaving e / b characters.
      if (o == 0 && !f.more && r == 0) {
        l = 0;
        break;
      }
      if (RestIsFill(x, o, b, top)) {
        ++l;
        break;
      }
    } else if (numeric) {
      // A space followed by another digit is part of the message; just the trailing run is
      // dropped. The end of a split digit has at most 3 bits, so it can't equal 12.
      if (v == 12) {
        const int o = h - m;
        if (o < b || EndsInSpaces(x, o, b)) break;
      }
    } else if (type == 5 || type == 0) {
      if (f.more) {
        // This cancels the increment below, so a NUL before a further fragment adds nothing. For
        // "ABCD", 14 bits precede the last word and C, D and NUL give l = 2, so the count is (14 +
        // 14) / 7 = 4.
        if (v == 0 && type == 5) --l;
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
  // The r leftover bits vanish in the division, since l already counts the split character they
  // belong to.
  return static_cast<unsigned>((e + b * l) / b);
}

std::vector<unsigned> ReadCharacters(unsigned type, unsigned bits, const std::vector<ModelFragment>& fragments,
                                     unsigned total) {
  // Stored words: bit 21 on a fragment's first word, bit 22 on the last word of a longer fragment.
  std::vector<std::uint32_t> stored;
  for (const ModelFragment& f : fragments) {
    for (std::size_t i = 0; i < f.words.size(); ++i) {
      std::uint32_t w = f.words[i];
      // A one-word fragment gets bit 21 alone. The reader knows a header by bit 21 set and bit 22
      // clear, so setting both would hide it.
      if (i == 0) w |= 1u << 21;
      else if (i + 1 == f.words.size()) w |= 1u << 22;
      stored.push_back(w);
    }
  }
  const int b = static_cast<int>(bits);
  std::size_t next = 0;
  std::uint32_t current = 0;
  bool last_word = false;
  bool end = false;
  unsigned words_read = 0, headers = 0;
  int left = 0;
  auto read_word = [&] {
    if (next >= stored.size()) {
      end = true;
      last_word = false;
      return;
    }
    current = stored[next++];
    last_word = (current >> 22) & 1u;
    ++words_read;
  };
  std::vector<unsigned> out;
  unsigned delivered = 0;
  while (!end) {
    ++delivered;
    if (delivered > total) break;
    // A short message has three digits in bits 2-13 of its first word, and the fourth starts at
    // bit 0 of the next.
    if (type == 2 && delivered == 4) left = 0;
    // A tail too short for a character at the end of a fragment is dropped, because characters are
    // not split between fragments.
    if (last_word && b > left) left = 0;
    if (left == 0) {
      read_word();
      if (end) break;
      if ((current >> 21 & 1u) && !(current >> 22 & 1u)) {
        ++headers;
        last_word = false;
        if (type == 0) {
          read_word();
          left = 21;
        } else if (type == 5) {
          read_word();
          // The first fragment alone carries the 7-bit signature, which is skipped here.
          left = headers <= 1 ? 14 : 21;
        } else if (type == 6) {
          read_word();
          left = 21;
          if (headers == 1) read_word();
        } else if (type == 7) {
          left = 11;
        } else {
          left = 19;
        }
      } else {
        left = 21;
      }
    }
    int taken;
    unsigned v = Field(current, left, b, &taken);
    if (taken < b) {
      read_word();
      int more;
      // Low bits come first, so the next word supplies the high bits. With b = 4 and left = 3,
      // bits 18-20 give the low three, bit 0 of the next word the fourth, and left becomes 20.
      v |= Field(current, 21, b - taken, &more) << taken;
      left = 21 - (b - taken);
    } else {
      left -= b;
    }
    if (type == 5 && last_word && words_read < stored.size() && v == 0) {
      // Fill between fragments must not use up the total, which CountCharacters computed without
      // it.
      --delivered;
      continue;
    }
    out.push_back(v);
  }
  return out;
}

}  // namespace flexgen::test
