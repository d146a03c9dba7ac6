// A model of the receiver side's character count and character reader, written from the message
// format on its own (not from the encoders), to check that encoded messages read back whole.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace flexgen::test {

struct ModelFragment {
  std::vector<std::uint32_t> words;  // 21-bit words as sent, header first
  bool first = true;                 // first fragment (fragment number 3)
  bool more = false;                 // more fragments follow
};

// The characters one fragment adds to the message: the count over its words, with the rules for
// the last word (ETX and NUL in alphanumeric text, trailing spaces in numeric text, the fill
// boundary of binary data). `type` is the vector type, `bits` the bits per character.
unsigned CountCharacters(unsigned type, unsigned bits, const ModelFragment& fragment);

// Reads `total` characters from the message's fragments as the reader does (7-bit text, numeric
// digits as values 0..15, binary groups as their values).
std::vector<unsigned> ReadCharacters(unsigned type, unsigned bits, const std::vector<ModelFragment>& fragments,
                                     unsigned total);

}  // namespace flexgen::test
