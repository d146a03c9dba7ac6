// Message content encoders: fragment words, check values, signatures and fill.
#include "flexgen/message.h"

#include <stdexcept>
#include <string>

namespace flexgen {
namespace {

// Packs message content into 21-bit words. A fragment encoder checks its fields, writes a header
// word with the check field left at zero, appends the content through BitPacker, then sums all the
// words and puts the check value into the header. That order matters, because the sum must be
// taken over finished words with an empty check field. Signatures are computed apart from the
// fragments, since they cover a whole message, and are passed in. The functions share no state and
// report bad input with std::invalid_argument.
constexpr unsigned kWordBits = 21;
constexpr std::uint8_t kEtx = 0x03;
// The same value NumericDigits gives to a space.
constexpr std::uint8_t kSpaceDigit = 12;

// Appends bits to 21-bit words, lowest bits first, starting a new word when one is full.
class BitPacker {
 public:
  // first_bit < 21 continues words.back(); 21 starts a new word with the first bit put.
  BitPacker(std::vector<std::uint32_t>& words, unsigned first_bit) : m_words(words), m_bit(first_bit) {}
  void Put(std::uint32_t value, unsigned count) {
    for (unsigned i = 0; i < count; ++i) {
      // A word is added only when a bit is waiting for it, so content that ends exactly at a
      // word's end leaves no empty word behind. A value may cross the border: seven bits put at
      // bit 18 leave three in this word and four in the next.
      if (m_bit == kWordBits) {
        m_words.push_back(0);
        m_bit = 0;
      }
      if ((value >> i) & 1u) m_words.back() |= 1u << m_bit;
      ++m_bit;
    }
  }
  // Gives 0 both when the last word is full and when a packer made with 21 has put nothing yet.
  // The fill loops rely on this to add nothing in either case.
  unsigned FreeBits() const { return kWordBits - m_bit; }

 private:
  // This is the caller's own vector, which grows as bits are put. It must outlive the packer, and
  // nobody else may append while packing goes on, since bits go into back().
  std::vector<std::uint32_t>& m_words;
  unsigned m_bit;  // next free bit of m_words.back()
};

// The limits match the field widths, two bits and six. A larger value would run into the
// neighbouring header fields.
void CheckControl(const FragmentControl& c) {
  if (c.message_number > 0x3F) {
    throw std::invalid_argument("message number " + std::to_string(c.message_number) + " is out of range (0..63)");
  }
  if (c.fragment_number > 3) {
    throw std::invalid_argument("fragment number " + std::to_string(c.fragment_number) + " is out of range (0..3)");
  }
}

// The bit is a parameter because it differs: 10 in alphanumeric and secure headers, 12 in binary
// ones.
std::uint32_t More(const FragmentControl& c, unsigned bit) {
  return c.more == MoreFragments::Yes ? (1u << bit) : 0u;
}

std::uint8_t FillChar(Fill fill, MoreFragments more) {
  if (fill == Fill::Etx) return kEtx;
  if (fill == Fill::Nul) return 0;
  // Automatic fill depends on the place in the message: ETX in the last fragment, NUL where more
  // follow.
  return more == MoreFragments::No ? kEtx : 0;
}

// Puts 7-bit characters from the packer's position and fills the last word's free places.
void PutSevenBit(BitPacker& packer, std::string_view text, std::uint8_t fill) {
  // Three characters fill a word. Four characters from a fresh word leave the second with one
  // character and two fills. Empty text adds no word, but after a signature the two free places
  // are still filled.
  for (char ch : text) {
    // Plain char may be signed, and without the cast a byte above 0x7F could be negative and pass
    // the test.
    auto c = static_cast<unsigned char>(ch);
    if (c > 0x7F) {
      throw std::invalid_argument("character 0x" + std::to_string(c) + " does not fit in 7 bits");
    }
    packer.Put(c, 7);
  }
  while (packer.FreeBits() >= 7 && packer.FreeBits() < kWordBits) packer.Put(fill, 7);
}

// Puts b-bit characters and the fill after them (the complement of the last character's top bit),
// plus the extra fill word a last fragment needs when its data ends at a word's end and the
// character size divides 21.
void PutBitGroups(BitPacker& packer, std::vector<std::uint32_t>& words, std::size_t data_start_words,
                  std::span<const std::uint16_t> chars, unsigned bits, MoreFragments more) {
  const std::uint32_t limit = bits == 16 ? 0xFFFFu : ((1u << bits) - 1);
  for (std::uint16_t c : chars) {
    if (c > limit) {
      throw std::invalid_argument("character value " + std::to_string(c) + " does not fit in " +
                                  std::to_string(bits) + " bits");
    }
    packer.Put(c, bits);
  }
  // Without characters there is no last one to take the top bit from, so neither fill nor an extra
  // word is added.
  if (chars.empty()) return;
  const bool top = ((chars.back() >> (bits - 1)) & 1u) != 0;
  const std::uint32_t fill = top ? 0u : kInfoMask;
  // Saved before filling, so the test for the extra word sees whether the data itself ended at a
  // word's end and not the state after the fill.
  const unsigned free = packer.FreeBits();
  if (free > 0 && free < kWordBits) packer.Put(fill, free);
  // Three 7-bit characters fill a word exactly, so in a last fragment a whole word of fill
  // follows. Twenty-one 8-bit characters also end at a word's end, after eight words, but 8 does
  // not divide 21 and nothing is added.
  if (free == 0 && more == MoreFragments::No && kWordBits % bits == 0 && words.size() > data_start_words) {
    words.push_back(fill);
  }
}

void PutDigits(BitPacker& packer, std::span<const std::uint8_t> digits) {
  for (std::uint8_t d : digits) {
    if (d > 0xF) throw std::invalid_argument("numeric digit value " + std::to_string(d) + " is above 15");
    packer.Put(d, 4);
  }
  // Spaces after the digits up to the end of the word, the last one cut off where the word ends.
  while (packer.FreeBits() > 0 && packer.FreeBits() < kWordBits) {
    // Low bits go first, so the cut space keeps its low bits. Four digits starting at bit 2 end at
    // bit 18, and the last three places get 0, 0, 1.
    packer.Put(kSpaceDigit, packer.FreeBits() < 4 ? packer.FreeBits() : 4);
  }
}

}  // namespace

// Splits each word into its low byte, middle byte and top five bits and adds them: 0x12345 gives
// 0x01 + 0x23 + 0x45 = 105. Wrapping at 16 bits does no harm, because the callers use at most the
// low 12 bits of the sum.
std::uint16_t WordByteSum(std::span<const std::uint32_t> words) {
  std::uint16_t sum = 0;
  for (std::uint32_t w : words) {
    sum = static_cast<std::uint16_t>(sum + ((w >> 16) & 0x1F) + ((w >> 8) & 0xFF) + (w & 0xFF));
  }
  return sum;
}

// Complement of the sum's low seven bits. For "AB" the sum is 131, its low bits are 3 and the
// result is 124; empty text gives 127.
std::uint8_t AlphaSignature(std::string_view text) {
  unsigned sum = 0;
  for (char c : text) sum += static_cast<unsigned char>(c);
  return static_cast<std::uint8_t>(~sum & 0x7F);
}

std::uint8_t BinarySignature(std::span<const std::uint16_t> chars) {
  unsigned sum = 0;
  // Only the low byte of a character counts: 0x101 and 0x02 sum to 3, giving 252.
  for (std::uint16_t c : chars) sum += c & 0xFF;
  return static_cast<std::uint8_t>(~sum & 0xFF);
}

std::vector<std::uint32_t> EncodeAlphaFragment(const AlphaFragmentSpec& fragment) {
  CheckControl(fragment.control);
  if (fragment.header_flags > 3) throw std::invalid_argument("alphanumeric header flags are two bits");
  if (fragment.signature > 0x7F) throw std::invalid_argument("alphanumeric signature is seven bits");
  const auto& c = fragment.control;
  std::vector<std::uint32_t> words;
  // Bits 0 to 9 stay zero for the check value. Above them come the more bit at 10, the fragment
  // number from 11, the message number from 13 and the flags from 19.
  words.push_back(More(c, 10) | (std::uint32_t{c.fragment_number} << 11) |
                  (std::uint32_t{c.message_number} << 13) | (std::uint32_t{fragment.header_flags} << 19));
  const std::uint8_t fill = FillChar(fragment.fill, c.more);
  if (c.fragment_number == kFirstFragment) {
    words.push_back(fragment.signature);
    // The packer carries on behind the signature in the same word, which leaves room for two
    // characters there.
    BitPacker packer(words, 7);
    PutSevenBit(packer, fragment.text, fill);
  } else {
    BitPacker packer(words, kWordBits);
    PutSevenBit(packer, fragment.text, fill);
  }
  // For a sum of 1500 the check is 1023 - 1500, which is 547 modulo 1024. The unsigned subtraction
  // may wrap, and the mask makes that come out right.
  words[0] |= (1023u - WordByteSum(words)) & 0x3FF;
  return words;
}

std::vector<std::uint32_t> EncodeSecureFragment(const SecureFragmentSpec& fragment) {
  CheckControl(fragment.control);
  if (fragment.subtype > 3) throw std::invalid_argument("secure subtype " + std::to_string(fragment.subtype) + " is out of range (0..3)");
  const auto& c = fragment.control;
  std::vector<std::uint32_t> words;
  words.push_back(More(c, 10) | (std::uint32_t{c.fragment_number} << 11) |
                  (std::uint32_t{c.message_number} << 13) | (std::uint32_t{fragment.subtype} << 19));
  BitPacker packer(words, kWordBits);
  // Subtype 2 treats each text character as one bit and ignores the fill setting, using the
  // complement fill of PutBitGroups. The data starts after one word, the header.
  if (fragment.subtype == 2) {
    std::vector<std::uint16_t> bits;
    for (char ch : fragment.text) {
      if (ch != '0' && ch != '1') throw std::invalid_argument("secure subtype 2 takes a string of 0 and 1");
      bits.push_back(ch == '1' ? 1 : 0);
    }
    PutBitGroups(packer, words, 1, bits, 1, c.more);
  } else {
    PutSevenBit(packer, fragment.text, FillChar(fragment.fill, c.more));
  }
  words[0] |= (1023u - WordByteSum(words)) & 0x3FF;
  return words;
}

std::vector<std::uint32_t> EncodeBinaryFragment(const BinaryFragmentSpec& fragment) {
  CheckControl(fragment.control);
  if (fragment.bits_per_char < 1 || fragment.bits_per_char > 16) {
    throw std::invalid_argument("bits per character " + std::to_string(fragment.bits_per_char) + " is out of range (1..16)");
  }
  if (fragment.flags > 0xF) throw std::invalid_argument("binary flags are four bits");
  const auto& c = fragment.control;
  std::vector<std::uint32_t> words;
  // The check field is 12 bits wide here, so the other fields sit two bits higher than in the
  // other headers, and the flags move to the second word.
  words.push_back(More(c, 12) | (std::uint32_t{c.fragment_number} << 13) |
                  (std::uint32_t{c.message_number} << 15));
  if (c.fragment_number == kFirstFragment) {
    // Size 16 is coded as 0, which keeps the code within four bits; 1 to 15 stand for themselves.
    const std::uint32_t size_code = fragment.bits_per_char == 16 ? 0u : fragment.bits_per_char;
    words.push_back(fragment.flags | (size_code << 4) | (std::uint32_t{fragment.signature} << 13));
  }
  // Is 2 with the size and signature word and 1 without it, so that these words are not taken for
  // data when the extra fill is decided.
  const std::size_t data_start = words.size();
  BitPacker packer(words, kWordBits);
  PutBitGroups(packer, words, data_start, fragment.chars, fragment.bits_per_char, c.more);
  words[0] |= (4095u - WordByteSum(words)) & 0xFFF;
  return words;
}

std::vector<std::uint8_t> NumericDigits(std::string_view text) {
  std::vector<std::uint8_t> digits;
  digits.reserve(text.size());
  for (char ch : text) {
    std::uint8_t v;
    if (ch >= '0' && ch <= '9') v = static_cast<std::uint8_t>(ch - '0');
    else if (ch == '*') v = 10;
    else if (ch == 'U') v = 11;
    else if (ch == ' ') v = 12;
    else if (ch == '-') v = 13;
    else if (ch == ']') v = 14;
    else if (ch == '[') v = 15;
    else throw std::invalid_argument(std::string("'") + ch + "' is not a numeric character (0-9 * U space - ] [)");
    digits.push_back(v);
  }
  return digits;
}

NumericEncoding EncodeNumeric(const NumericSpec& fragment) {
  const bool numbered = fragment.type == VectorType::NumberedNumeric;
  if (!numbered && fragment.type != VectorType::StandardNumeric && fragment.type != VectorType::SpecialNumeric) {
    throw std::invalid_argument("a numeric message is standard, special or numbered numeric");
  }
  if (fragment.message_number > 0x3F) throw std::invalid_argument("message number is six bits");
  if (fragment.header_flags > 3) throw std::invalid_argument("numbered numeric flags are two bits");
  NumericEncoding enc;
  std::uint32_t header = 0;
  // The numbered header holds the message number in bits 2 to 7 and the two flags in 8 and 9. For
  // the other types it is zero.
  if (numbered) {
    header = (std::uint32_t{fragment.message_number} << 2) | (std::uint32_t(fragment.header_flags & 1u) << 8) |
             (std::uint32_t(fragment.header_flags >> 1) << 9);
  }
  enc.words.push_back(header);
  // Digits share the header word, right behind its fields. Bits 0 and 1 stay free for the top of
  // the check value.
  BitPacker packer(enc.words, numbered ? 10 : 2);
  PutDigits(packer, fragment.digits);
  // Eight words hold 168 bits, enough for 41 digits after two header bits or 39 after ten.
  if (enc.words.size() > 8) {
    throw std::invalid_argument(std::to_string(fragment.digits.size()) + " digits need " +
                                std::to_string(enc.words.size()) + " words; a numeric message has at most 8");
  }
  const std::uint16_t s = WordByteSum(enc.words);
  // Bits 6 and 7 of the sum are added back in before the complement. A sum of 200 gives 200 + 3 =
  // 203, and the check is 52; its top two bits, 3, go into the first word.
  const auto t = static_cast<std::uint16_t>(s + ((s >> 6) & 3u));
  enc.check = static_cast<std::uint8_t>(~t & 0x3F);
  enc.words[0] |= enc.check >> 4;
  return enc;
}

ShortDigitsEncoding EncodeShortDigits(std::span<const std::uint8_t> digits, AddressLength length) {
  const std::size_t limit = length == AddressLength::Long ? 8 : 3;
  if (digits.size() > limit) {
    throw std::invalid_argument("a short message holds at most " + std::to_string(limit) + " digits here");
  }
  ShortDigitsEncoding enc;
  // The first digit takes the lowest four bits and missing ones become spaces, so the digits 1 and
  // 2 give 0xC21.
  for (std::size_t i = 0; i < 3; ++i) {
    std::uint8_t d = i < digits.size() ? digits[i] : kSpaceDigit;
    if (d > 0xF) throw std::invalid_argument("numeric digit value above 15");
    enc.vector_data = static_cast<std::uint16_t>(enc.vector_data | (d << (4 * i)));
  }
  // Digits four to eight, packed the same way. With three digits or fewer this is all spaces,
  // 0xCCCCC.
  for (std::size_t i = 0; i < 5; ++i) {
    std::uint8_t d = i + 3 < digits.size() ? digits[i + 3] : kSpaceDigit;
    if (d > 0xF) throw std::invalid_argument("numeric digit value above 15");
    enc.second_word |= std::uint32_t{d} << (4 * i);
  }
  return enc;
}

}  // namespace flexgen
