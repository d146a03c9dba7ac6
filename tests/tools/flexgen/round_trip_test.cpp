// Encoded messages read back whole through the receiver-side count and reader model.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "flexgen/message.h"
#include "receiver_model.h"

namespace flexgen {
namespace {

using test::ModelFragment;

// Splits `text` the way split= does and encodes each fragment.
std::vector<ModelFragment> AlphaFragments(const std::string& text, unsigned max_words) {
  std::vector<ModelFragment> out;
  std::size_t pos = 0;
  std::uint8_t number = kFirstFragment;
  // The body runs once even for an empty text, which still needs a fragment. A max_words of 0
  // means no splitting. With 3 words, 15 characters go out as 5, 6 and 4, since the first fragment
  // gives one place to the signature.
  do {
    const std::size_t take = max_words ? AlphaCapacity(max_words, number) : text.size();
    const std::size_t n = std::min(take, text.size() - pos);
    const bool more = pos + n < text.size();
    const FragmentControl control{1, number, more ? MoreFragments::Yes : MoreFragments::No};
    out.push_back({EncodeAlphaFragment({std::string_view(text).substr(pos, n), control, 0, AlphaSignature(text)}),
                   number == kFirstFragment, more});
    pos += n;
    number = NextFragmentNumber(number);
  } while (pos < text.size());
  return out;
}

TEST(RoundTripTest, AlphanumericTextsOfEveryLengthAndInFragments) {
  for (unsigned max_words : {0u, 3u, 4u, 9u}) {
    for (std::size_t length = 0; length < 40; ++length) {
      std::string text;
      // Steps of 7 through 26 letters repeat only after 26 places, so a lost, doubled or swapped
      // character changes the text.
      for (std::size_t i = 0; i < length; ++i) text += static_cast<char>('A' + (i * 7) % 26);
      const std::vector<ModelFragment> fragments = AlphaFragments(text, max_words);
      unsigned total = 0;
      for (const ModelFragment& f : fragments) total += test::CountCharacters(5, 7, f);
      // The count is checked before reading because it is also the limit at which the reader
      // stops; a wrong total would cut the text or run into the fill.
      ASSERT_EQ(total, length) << "split " << max_words << " length " << length;
      const std::vector<unsigned> chars = test::ReadCharacters(5, 7, fragments, total);
      ASSERT_EQ(std::string(chars.begin(), chars.end()), text) << "split " << max_words;
      // The signature sent in the first fragment matches what the reader returns.
      ASSERT_EQ(fragments[0].words[1] & 0x7F, AlphaSignature(std::string(chars.begin(), chars.end())));
    }
  }
}

TEST(RoundTripTest, AlphanumericFragmentsThatDoNotFillTheirWords) {
  // Hand-made fragments of odd sizes: the NUL fill of the first is dropped, ETX ends the last.
  const std::vector<ModelFragment> fragments = {
      {EncodeAlphaFragment({"ABCD", {2, kFirstFragment, MoreFragments::Yes}, 0, AlphaSignature("ABCDEFG")}), true, true},
      {EncodeAlphaFragment({"EFG", {2, 0, MoreFragments::No}}), false, false},
  };
  // The second word holds the signature, A and B, and the third C, D and one NUL. Counting that
  // NUL would give 5, and reading it would put a zero between D and E.
  EXPECT_EQ(test::CountCharacters(5, 7, fragments[0]), 4u);
  EXPECT_EQ(test::CountCharacters(5, 7, fragments[1]), 3u);
  const std::vector<unsigned> chars = test::ReadCharacters(5, 7, fragments, 7);
  EXPECT_EQ(std::string(chars.begin(), chars.end()), "ABCDEFG");
}

TEST(RoundTripTest, NumericDigitsAcrossWords) {
  for (VectorType type : {VectorType::StandardNumeric, VectorType::NumberedNumeric}) {
    // Numeric messages take at most 8 words, or 168 bits. The numbered kind uses 10 of them before
    // the digits, so 39 digits (156 bits) fit and 40 would not.
    for (std::size_t length = 1; length <= 39; ++length) {
      std::vector<std::uint8_t> digits;
      // The digits alternate between 3 and 8. None is 12, the space, so the count can drop
      // trailing spaces without losing a digit of the message.
      for (std::size_t i = 0; i < length; ++i) digits.push_back(static_cast<std::uint8_t>((i * 5 + 3) % 10));
      const NumericEncoding enc = EncodeNumeric({type, digits, 1, 0});
      const ModelFragment f{enc.words, true, false};
      const auto t = static_cast<unsigned>(type);
      const unsigned total = test::CountCharacters(t, 4, f);
      ASSERT_EQ(total, length) << "type " << t;
      const std::vector<unsigned> read = test::ReadCharacters(t, 4, {f}, total);
      ASSERT_EQ(std::vector<std::uint8_t>(read.begin(), read.end()), digits) << "type " << t;
    }
  }
}

TEST(RoundTripTest, BinaryDataOfEverySize) {
  for (std::uint8_t bits = 1; bits <= 16; ++bits) {
    const unsigned all_ones = bits == 16 ? 0xFFFFu : (1u << bits) - 1;
    // Thirty characters cross word edges for all these sizes. At 1 bit, count 21 fills a word
    // exactly, and the model arrives at 21 only if one more word of pure fill follows.
    for (std::size_t count = 1; count <= 30; ++count) {
      // The last character is neither all zeros nor all ones, so no earlier place can pass for fill.
      std::vector<std::uint16_t> chars;
      for (std::size_t i = 0; i < count; ++i) chars.push_back(static_cast<std::uint16_t>((i * 37 + 11) & all_ones));
      // 1 has both a zero and a one bit at any size above 1, so it is a valid replacement even for
      // 2-bit characters, where all ones is 3.
      if (bits > 1 && (chars.back() == 0 || chars.back() == all_ones)) chars.back() = 1;
      // A single bit can't be mixed, so the data are zeros closed by a 1. Each earlier zero would
      // need nothing but ones after it to pass for the end, and the zero fill rules that out.
      if (bits == 1) chars.assign(count, 0), chars.back() = 1;
      const ModelFragment f{EncodeBinaryFragment({chars, bits, {}, 0, BinarySignature(chars)}), true, false};
      // The fragment is marked as first with none to follow, so the model skips two header words
      // and looks for the fill boundary in the last word.
      const unsigned total = test::CountCharacters(6, bits, f);
      ASSERT_EQ(total, count) << "bits " << int(bits) << " count " << count;
      const std::vector<unsigned> read = test::ReadCharacters(6, bits, {f}, total);
      ASSERT_EQ(std::vector<std::uint16_t>(read.begin(), read.end()), chars) << "bits " << int(bits);
    }
  }
}

}  // namespace
}  // namespace flexgen
