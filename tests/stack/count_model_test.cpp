// The stack's character count held against the traffic generator's receiver model, which is written from the message format on its own.
#include <flexgen/message.h>
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "receiver_model.h"
#include "stack_harness.h"
#include "stack_streams.h"

namespace stacktest {
namespace {

using flexgen::Address;
using flexgen::test::ModelFragment;

// The count the stack reports for the one message the build makes.
unsigned StackCount(const std::function<void(flexgen::FrameBuilder&)>& build) {
  StackSessionHarness h;
  FeedStream(h, [&](flexgen::Stream& s) { build(s.Frame(0)); });
  EXPECT_EQ(h.messages.size(), 1u);
  return h.messages.empty() ? ~0u : h.messages[0].Chars();
}

// Digits and spaces in every mix: the two sides agree on which trailing
// spaces are fill, including spaces that start in the word before.
TEST(StackCountAgainstModel, NumericTextsWithSpacesAnywhere) {
  std::mt19937 random(3);
  const std::string alphabet = "0123456789     ";
  for (int i = 0; i < 300; ++i) {
    const std::size_t length = 1 + random() % 39;
    std::string text;
    std::vector<std::uint8_t> values;
    for (std::size_t j = 0; j < length; ++j) {
      const char c = alphabet[random() % alphabet.size()];
      text += c;
      values.push_back(c == ' ' ? 12 : static_cast<std::uint8_t>(c - '0'));
    }
    for (flexgen::VectorType type : {flexgen::VectorType::StandardNumeric, flexgen::VectorType::NumberedNumeric}) {
      const flexgen::NumericEncoding enc = flexgen::EncodeNumeric({type, values, 0, 0});
      const unsigned model = flexgen::test::CountCharacters(static_cast<unsigned>(type), 4, {enc.words, true, false});
      const unsigned stack = StackCount([&](flexgen::FrameBuilder& f) {
        if (type == flexgen::VectorType::StandardNumeric) f.Numeric(Address::Short(1), text);
        else f.NumberedNumeric(Address::Short(1), text);
      });
      ASSERT_EQ(stack, model) << "'" << text << "' type " << static_cast<unsigned>(type);
    }
  }
}

// Binary data of every character size, with values that look like fill.
TEST(StackCountAgainstModel, BinaryDataOfEverySize) {
  std::mt19937 random(5);
  for (std::uint8_t bits = 1; bits <= 16; ++bits) {
    const unsigned mask = bits == 16 ? 0xFFFFu : (1u << bits) - 1;
    for (std::size_t count = 1; count <= 24; ++count) {
      std::vector<std::uint16_t> chars;
      for (std::size_t j = 0; j < count; ++j) {
        const unsigned pick = random() % 4;
        chars.push_back(static_cast<std::uint16_t>(pick == 0 ? 0 : pick == 1 ? mask : random() & mask));
      }
      const ModelFragment fragment{
          flexgen::EncodeBinaryFragment({chars, bits, {}, 0, flexgen::BinarySignature(chars)}), true, false};
      const unsigned model = flexgen::test::CountCharacters(6, bits, fragment);
      const unsigned stack = StackCount([&](flexgen::FrameBuilder& f) { f.Binary(Address::Short(4), chars, bits); });
      ASSERT_EQ(stack, model) << "bits " << int(bits) << " count " << count;
    }
  }
}

// Alphanumeric texts of every length in one fragment.
TEST(StackCountAgainstModel, AlphanumericTexts) {
  for (std::size_t length = 0; length < 40; ++length) {
    std::string text;
    for (std::size_t j = 0; j < length; ++j) text += static_cast<char>('a' + (j * 11) % 26);
    const flexgen::FragmentControl control{1, flexgen::kFirstFragment, flexgen::MoreFragments::No};
    const ModelFragment fragment{
        flexgen::EncodeAlphaFragment({text, control, 0, flexgen::AlphaSignature(text)}), true, false};
    const unsigned model = flexgen::test::CountCharacters(5, 7, fragment);
    const unsigned stack = StackCount([&](flexgen::FrameBuilder& f) { f.Alpha(Address::Short(2), text); });
    ASSERT_EQ(stack, model) << "length " << length;
    EXPECT_EQ(model, length);
  }
}

}  // namespace
}  // namespace stacktest
