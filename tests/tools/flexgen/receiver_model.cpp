// Receiver-side character count and reader, for round-trip checks of the encoders.
#include "receiver_model.h"

namespace flexgen::test {
namespace {

constexpr int kWordBits = 21;
constexpr unsigned kEtx = 3;
constexpr unsigned kNul = 0;
constexpr unsigned kNumericSpace = 12;

// Bits of the 21 information bits from position h (21 = bit 0) upwards, at most m of them.
unsigned Field(std::uint32_t x, int h, int m, int* taken) {
  // h is the number of bits still unread, so the field starts at bit 21 - h. With h = 14 and m = 7
  // it is bits 7-13; with h = 2 and m = 7 just bits 19-20 are left and taken is 2.
  const int start = 21 - h;
  const int count = m < h ? m : h;
  *taken = count;
  return (x >> start) & ((1u << count) - 1);
}

// The bits of the first word(s) that the message's own header holds, before
// its characters: secure 21, short message 9, standard and special numeric
// 2, numbered numeric 10, alphanumeric 21 (28 in the first fragment, whose
// second word opens with the 7-bit signature), binary 21 (42 in the first
// fragment, whose header takes a second word).
int HeaderBits(unsigned type, bool first) {
  switch (type) {
    case 2: return 9;
    case 3:
    case 4: return 2;
    case 5: return first ? 28 : 21;
    case 6: return first ? 42 : 21;
    case 7: return 10;
    default: return 21;
  }
}

// One character place of a fragment's last word: its value, and whether its
// first bits were sent at the end of the word before.
struct Slot {
  unsigned value;
  bool split;
  unsigned top_bit;  // the character's highest bit
  int bits_after;    // bits of the last word that follow it
};

// The places of whole characters that end in the last word, in order, and
// the bits of the last word that no whole character fills.
std::vector<Slot> LastWordSlots(const std::vector<std::uint32_t>& words, int header_bits, int bits) {
  std::vector<Slot> slots;
  const int start_of_last = static_cast<int>(words.size() - 1) * kWordBits;
  // Bit i of the fragment's character area is bit (header_bits + i) of the
  // fragment, counting each word's bits from bit 0 upwards.
  auto bit = [&](int at) { return (words[static_cast<std::size_t>(at / kWordBits)] >> (at % kWordBits)) & 1u; };
  const int end = static_cast<int>(words.size()) * kWordBits;
  for (int at = header_bits; at + bits <= end; at += bits) {
    const int last_bit = at + bits - 1;
    if (last_bit < start_of_last) continue;
    unsigned value = 0;
    for (int i = 0; i < bits; ++i) value |= bit(at + i) << i;
    slots.push_back({value, at < start_of_last, (value >> (bits - 1)) & 1u, end - last_bit - 1});
  }
  return slots;
}

// Whole characters in the words before the last.
int CharactersBefore(std::size_t words, int header_bits, int bits) {
  const int before = static_cast<int>(words - 1) * kWordBits - header_bits;
  return before > 0 ? before / bits : 0;
}

// Are the `count` last bits of `word` all equal to `fill`?
bool TailIs(std::uint32_t word, int count, unsigned fill) {
  for (int i = kWordBits - count; i < kWordBits; ++i)
    if (((word >> i) & 1u) != fill) return false;
  return true;
}

}  // namespace

// The characters of a fragment are the character places after its header,
// less the fill at the end of its last word, by type: an alphanumeric
// fragment's text ends at ETX or NUL in the last word of the last fragment
// (NULs fill the last word of the others); a numeric fragment's spaces at
// the end of its last word are fill; a binary fragment's last character is
// the one after which the word holds only the complement of its top bit,
// and a last word with no such boundary adds nothing. Only places that lie
// wholly in the last word are looked at for fill.
unsigned CountCharacters(unsigned type, unsigned bits, const ModelFragment& f) {
  if (f.words.empty() || type == 1) return 0;
  const int b = static_cast<int>(bits);
  const int header_bits = HeaderBits(type, f.first);
  const int total_bits = static_cast<int>(f.words.size()) * kWordBits;
  if (header_bits >= total_bits) return 0;
  const int before = CharactersBefore(f.words.size(), header_bits, b);
  const std::vector<Slot> slots = LastWordSlots(f.words, header_bits, b);
  const std::uint32_t last = f.words.back();
  int in_last = static_cast<int>(slots.size());
  if (type == 6) {
    in_last = static_cast<int>(slots.size());
    for (std::size_t i = 0; i < slots.size(); ++i) {
      const Slot& s = slots[i];
      if (s.bits_after == 0 && !f.more && !slots.front().split) {
        in_last = 0;
        break;
      }
      if (TailIs(last, s.bits_after, s.top_bit ^ 1u)) {
        in_last = static_cast<int>(i) + 1;
        break;
      }
    }
  } else if (type == 2 || type == 3 || type == 4 || type == 7) {
    while (in_last > 0 && !slots[static_cast<std::size_t>(in_last - 1)].split &&
           slots[static_cast<std::size_t>(in_last - 1)].value == kNumericSpace)
      --in_last;
  } else if (type == 5 || type == 0) {
    if (!f.more) {
      for (std::size_t i = 0; i < slots.size(); ++i) {
        if (slots[i].value == kEtx || (type == 5 && slots[i].value == kNul)) {
          in_last = static_cast<int>(i);
          break;
        }
      }
    } else if (type == 5) {
      for (const Slot& s : slots)
        if (s.value == kNul) --in_last;
    }
  }
  return static_cast<unsigned>(before + in_last);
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
