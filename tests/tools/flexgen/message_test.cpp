// Fragment words of every message kind, checked against words worked out by hand from the formats.
#include <gtest/gtest.h>

#include <stdexcept>
#include <vector>

#include "flexgen/message.h"

namespace flexgen {
namespace {

using Words = std::vector<std::uint32_t>;

// The receiver side's running sum over a fragment, written out here on its own: bits 16-20, 8-15
// and 0-7 of every word added up.
unsigned ReceiverSum(const Words& words) {
  unsigned sum = 0;
  for (std::uint32_t w : words) sum += ((w >> 16) & 0x1F) + ((w >> 8) & 0xFF) + (w & 0xFF);
  return sum;
}

TEST(MessageTest, AlphanumericFirstFragmentsAsWorkedOutByHand) {
  // "HI": signature ~(0x48 + 0x49) & 0x7F = 0x6E; word 1 = 0x6E | 'H' << 7 | 'I' << 14.
  // Sum: header 0x001800 gives 0x18, word 1 gives 0x12 + 0x64 + 0x6E = 0xE4; 1023 - 0xFC = 0x303.
  EXPECT_EQ(EncodeAlphaFragment({"HI", {}, 0, AlphaSignature("HI")}), (Words{0x001B03, 0x12646E}));
  // "ABC": signature ~0xC6 & 0x7F = 0x39; the last word holds 'C' and two ETX.
  // Sum 0x18 + 0x169 + 0x184 = 773; check 250 = 0xFA.
  EXPECT_EQ(EncodeAlphaFragment({"ABC", {}, 0, AlphaSignature("ABC")}), (Words{0x0018FA, 0x10A0B9, 0x00C1C3}));
  // No characters: the signature word carries two ETX; signature of nothing is 0x7F.
  const Words empty = EncodeAlphaFragment({"", {}, 0, AlphaSignature("")});
  ASSERT_EQ(empty.size(), 2u);
  EXPECT_EQ(empty[1], 0x7Fu | (3u << 7) | (3u << 14));
}

TEST(MessageTest, AlphanumericHeaderFieldsAndFill) {
  // Message 63, fragment 3, more fragments, flags 3: bits 10, 11-12, 13-18, 19-20 all set.
  const Words more = EncodeAlphaFragment({"ABC", {63, kFirstFragment, MoreFragments::Yes}, 3, 0x39});
  EXPECT_EQ(more[0] & ~0x3FFu, 0x1FFC00u);
  // With more fragments to come the free places are NUL, which the receiver does not count there.
  EXPECT_EQ(more[2], 0x000043u);
  EXPECT_EQ(EncodeAlphaFragment({"ABC", {}, 0, 0x39, Fill::Nul})[2], 0x000043u);
  EXPECT_EQ(EncodeAlphaFragment({"ABC", {0, kFirstFragment, MoreFragments::Yes}, 0, 0x39, Fill::Etx})[2], 0x00C1C3u);
  // A continuation (fragment 0, message 9): no signature word, three characters from bit 0.
  // Header 0x012000 sums to 0x21, "XYZ" = 0x16ACD8 to 0x19A; check 1023 - 443 = 0x244.
  EXPECT_EQ(EncodeAlphaFragment({"XYZ", {9, 0, MoreFragments::No}}), (Words{0x012244, 0x16ACD8}));
}

TEST(MessageTest, AlphanumericChecksumHoldsForAnyText) {
  for (const char* text : {"A", "HELLO WORLD", "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ", "\x7F\x7F\x7F\x7F"}) {
    const Words words = EncodeAlphaFragment({text, {5, kFirstFragment, MoreFragments::No}, 2, AlphaSignature(text)});
    // The receiver adds the check value to the sum of the words with the check bits cleared.
    Words cleared = words;
    cleared[0] &= ~0x3FFu;
    EXPECT_EQ((ReceiverSum(cleared) + (words[0] & 0x3FF) + 1) % 1024, 0u) << text;
  }
  EXPECT_THROW(EncodeAlphaFragment({"\x80"}), std::invalid_argument);
  EXPECT_THROW(EncodeAlphaFragment({"A", {64}}), std::invalid_argument);
}

TEST(MessageTest, SignaturesAsDefined) {
  // Sum of 'A'..'O' is 1080; 1080 mod 256 = 56; ~56 & 0x7F = 0x47.
  EXPECT_EQ(AlphaSignature("ABCDEFGHIJKLMNO"), 0x47);
  // Low bytes only: 0x1FF contributes 0xFF; 0x01 + 0xFF = 0x100; ~0 & 0xFF = 0xFF.
  const std::uint16_t chars[] = {0x01, 0x1FF};
  EXPECT_EQ(BinarySignature(chars), 0xFF);
}

TEST(MessageTest, NumericMessagesAsWorkedOutByHand) {
  struct Case {
    const char* what;
    VectorType type;
    const char* digits;
    std::uint8_t number;
    std::uint8_t flags;
    Words words;
    std::uint8_t check;
  };
  const Case cases[] = {
      // 1, 2, 3 at bits 2, 6, 10; spaces at 14-17 and the cut space 0b100 at 18-20 -> 0x130C84.
      // s = 0x13 + 0x0C + 0x84 = 163, t = 165 = 0xA5, check = ~0xA5 & 0x3F = 0x1A (high bits 1).
      {"three digits", VectorType::StandardNumeric, "123", 0, 0, {0x130C85}, 0x1A},
      // Digit 5 runs over the word end: its low three bits at 18-20, its top bit at bit 0 of word 2;
      // spaces from bit 1 -> 0x199998. s = 0xA5 + 0x14A = 495, t = 498, check 0x0D.
      {"digit across words", VectorType::StandardNumeric, "12345", 0, 0, {0x150C84, 0x199998}, 0x0D},
      {"special numeric", VectorType::SpecialNumeric, "123", 0, 0, {0x130C85}, 0x1A},
      // Message 5 at bits 2-7, flags at 8 and 9, digit 7 at bit 10, spaces after: 0x131F14.
      // s = 0x13 + 0x1F + 0x14 = 70, t = 71, check = 0x38 (high bits 3).
      {"numbered numeric", VectorType::NumberedNumeric, "7", 5, 3, {0x131F17}, 0x38},
  };
  for (const Case& c : cases) {
    const std::vector<std::uint8_t> digits = NumericDigits(c.digits);
    const NumericEncoding enc = EncodeNumeric({c.type, digits, c.number, c.flags});
    EXPECT_EQ(enc.words, c.words) << c.what;
    EXPECT_EQ(enc.check, c.check) << c.what;
  }
}

TEST(MessageTest, NumericDigitTableAndLimits) {
  EXPECT_EQ(NumericDigits("0*U -][9"), (std::vector<std::uint8_t>{0, 10, 11, 12, 13, 14, 15, 9}));
  EXPECT_THROW(NumericDigits("12A"), std::invalid_argument);
  // 2 + 4 x 41 = 166 bits fit in 8 words; 42 digits do not.
  const std::vector<std::uint8_t> fits(41, 1), too_many(42, 1);
  EXPECT_EQ(EncodeNumeric({VectorType::StandardNumeric, fits}).words.size(), 8u);
  EXPECT_THROW(EncodeNumeric({VectorType::StandardNumeric, too_many}), std::invalid_argument);
  // Numbered: 10 header bits leave room for 39 digits.
  const std::vector<std::uint8_t> numbered_fits(39, 1), numbered_too_many(40, 1);
  EXPECT_EQ(EncodeNumeric({VectorType::NumberedNumeric, numbered_fits}).words.size(), 8u);
  EXPECT_THROW(EncodeNumeric({VectorType::NumberedNumeric, numbered_too_many}), std::invalid_argument);
}

TEST(MessageTest, BinaryFragmentsAsWorkedOutByHand) {
  // 8-bit characters 0x01, 0xFF. Second word: size 8 at bits 4-7, signature 0xFF at 13-20.
  // Data 0x01 | 0xFF << 8; the last character's top bit is 1, so the fill is zeros.
  // Sum: 0x60 + (0x1F + 0xE0 + 0x80) + (0xFF + 0x01) = 735; check 4095 - 735 = 0xD20.
  const std::uint16_t two[] = {0x01, 0xFF};
  EXPECT_EQ(EncodeBinaryFragment({two, 8, {}, 0, 0xFF}), (Words{0x006D20, 0x1FE080, 0x00FF01}));
  // Top bit 0: fill with ones after the character.
  const std::uint16_t one[] = {0x01};
  EXPECT_EQ(EncodeBinaryFragment({one, 8, {}, 0, 0})[2], 0x1FFF01u);
  // Size 16 is written as 0; flags in bits 0-3.
  const std::uint16_t wide[] = {0x8001};
  EXPECT_EQ(EncodeBinaryFragment({wide, 16, {}, 0xA, 0})[1], 0x00000Au);
}

TEST(MessageTest, BinaryDataEndingAtAWordEndGetsAFillWord) {
  // Three 7-bit characters fill 21 bits exactly; the last one's top bit is 0, so the fill word is ones.
  const std::uint16_t chars[] = {0x7F, 0x00, 0x01};
  const Words last = EncodeBinaryFragment({chars, 7, {}, 0, 0});
  ASSERT_EQ(last.size(), 4u);
  EXPECT_EQ(last[2], 0x00407Fu);
  EXPECT_EQ(last[3], 0x1FFFFFu);
  // A fragment that more fragments follow needs no boundary in its last word.
  EXPECT_EQ(EncodeBinaryFragment({chars, 7, {0, kFirstFragment, MoreFragments::Yes}, 0, 0}).size(), 3u);
  // 8-bit characters do not divide 21, so a word can end without a fill word.
  const std::uint16_t bytes[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21};
  EXPECT_EQ(EncodeBinaryFragment({bytes, 8, {}, 0, 0}).size(), 2u + 8u);
  EXPECT_THROW(EncodeBinaryFragment({chars, 0, {}, 0, 0}), std::invalid_argument);
  const std::uint16_t too_big[] = {0x80};
  EXPECT_THROW(EncodeBinaryFragment({too_big, 7, {}, 0, 0}), std::invalid_argument);
}

TEST(MessageTest, SecureFragmentsAsWorkedOutByHand) {
  // Subtype 0 "OK": no signature word; 'O' | 'K' << 7 | ETX << 14 = 0x00E5CF.
  // Sum 0x18 + 0x1B4 = 460; check 563 = 0x233.
  EXPECT_EQ(EncodeSecureFragment({"OK", {}, 0}), (Words{0x001A33, 0x00E5CF}));
  // Subtype 2 carries bits: 1, 0, 1 from bit 0, then zeros (the last bit was 1).
  // Header 0x101800 sums to 0x28, data 0x000005 to 5; check 1023 - 45 = 0x3D2.
  EXPECT_EQ(EncodeSecureFragment({"101", {}, 2}), (Words{0x101BD2, 0x000005}));
  EXPECT_THROW(EncodeSecureFragment({"102", {}, 2}), std::invalid_argument);
  EXPECT_THROW(EncodeSecureFragment({"A", {}, 4}), std::invalid_argument);
}

TEST(MessageTest, ShortMessageDigits) {
  const std::vector<std::uint8_t> d12 = NumericDigits("12");
  // 1, 2 and a space filling the third place: 0x1 | 0x2 << 4 | 0xC << 8.
  EXPECT_EQ(EncodeShortDigits(d12, AddressLength::Short).vector_data, 0xC21);
  const std::vector<std::uint8_t> d8 = NumericDigits("12345678");
  const ShortDigitsEncoding long_enc = EncodeShortDigits(d8, AddressLength::Long);
  EXPECT_EQ(long_enc.vector_data, 0x321);
  EXPECT_EQ(long_enc.second_word, 0x87654u);
  // A long address without extra digits sends the all-space word.
  EXPECT_EQ(EncodeShortDigits(d12, AddressLength::Long).second_word, 0x0CCCCCu);
  const std::vector<std::uint8_t> d4 = NumericDigits("1234");
  EXPECT_THROW(EncodeShortDigits(d4, AddressLength::Short), std::invalid_argument);
}

TEST(MessageTest, FragmentNumbersAndCapacity) {
  EXPECT_EQ(NextFragmentNumber(3), 0);
  EXPECT_EQ(NextFragmentNumber(0), 1);
  EXPECT_EQ(NextFragmentNumber(1), 2);
  EXPECT_EQ(NextFragmentNumber(2), 0);
  EXPECT_EQ(AlphaCapacity(2, kFirstFragment), 2u);
  EXPECT_EQ(AlphaCapacity(5, kFirstFragment), 11u);
  EXPECT_EQ(AlphaCapacity(5, 0), 12u);
  // Texts of exactly that size fill their words with nothing left.
  EXPECT_EQ(EncodeAlphaFragment({"ABCDEFGHIJK", {}, 0, 0}).size(), 5u);
  EXPECT_EQ(EncodeAlphaFragment({"ABCDEFGHIJKL", {0, 0, MoreFragments::No}}).size(), 5u);
}

}  // namespace
}  // namespace flexgen
