// The items a frame holds until it is laid out: messages with their vector form, and loose packets.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "flexgen/stream.h"

namespace flexgen {

struct FrameBuilder::Item {
  enum class Kind : std::uint8_t { Message, Packet, RawStart, RawEnd };
  // How the vector is completed at lay-out: AddressOnly has none; Lengthed gets start and length
  // (types 0, 5, 6); Numeric gets start and length and keeps its check bits; Fixed is complete;
  // RawWords gets its start word in bits 0-6.
  enum class Form : std::uint8_t { AddressOnly, Lengthed, Numeric, Fixed, RawWords };

  Kind kind = Kind::Message;
  std::uint32_t packet = 0;  // Packet, RawStart, RawEnd
  std::vector<Address> addresses;
  Phase phase = Phase::A;
  Form form = Form::Fixed;
  VectorType type = VectorType::Alphanumeric;
  std::uint32_t vector_info = 0;
  std::uint32_t second_word = 0;  // a long address's second vector word for the Fixed form
  std::vector<std::uint32_t> words;
  std::vector<bool> word_errors;
  ErrorMark vector_error = ErrorMark::Clear;
  unsigned delay = 0;  // frames after the one it was added to (continuation fragments)
  std::string label;   // names the item in lay-out errors
};

}  // namespace flexgen
