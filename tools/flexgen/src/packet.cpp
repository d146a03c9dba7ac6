// Encoders of single packet words and vector information bits, with their range checks.
#include "flexgen/packet.h"

#include <stdexcept>
#include <string>

namespace flexgen {
namespace {

// Packs fields into 32-bit packet words or 21-bit vector information, after testing that each
// checked field fits so that it cannot spill into its neighbour. Packet sets the common layout,
// with the id in the top byte above error mark, phase and information; status and part
// identification words are put together directly because their content uses those middle bits. The
// vector functions return information bits alone, without id, phase or error mark. Nothing is
// stored between calls, and a bad value raises std::invalid_argument.
void Check(bool ok, const char* what, unsigned value, unsigned limit) {
  if (!ok) {
    throw std::invalid_argument(std::string(what) + " " + std::to_string(value) + " is out of range (0.." +
                                std::to_string(limit) + ")");
  }
}

std::uint32_t PhaseBits(Phase phase) { return static_cast<std::uint32_t>(phase) << kPhaseShift; }
std::uint32_t ErrorBits(ErrorMark mark) { return mark == ErrorMark::Set ? kErrorBit : 0u; }

}  // namespace

std::uint32_t Packet(std::uint8_t id, std::uint32_t info, Phase phase, ErrorMark error) {
  // Larger values would run into the phase bits above the information.
  Check(info <= kInfoMask, "information bits", info, kInfoMask);
  return (std::uint32_t{id} << 24) | ErrorBits(error) | PhaseBits(phase) | info;
}

std::uint32_t WordPacket(std::uint8_t word_number, std::uint32_t info, Phase phase, ErrorMark error) {
  // The word number itself serves as the packet id. The error text spells out the range, so it has
  // to be changed together with the constants.
  if (word_number < kFirstWordNumber || word_number > kLastWordNumber) {
    throw std::invalid_argument("word number " + std::to_string(word_number) + " is out of range (2..87)");
  }
  return Packet(word_number, info, phase, error);
}

std::uint32_t AddressPacket(const AddressPacketFields& f) {
  Check(f.vector_word <= 0x7F, "vector word number", f.vector_word, 0x7F);
  std::uint32_t info = f.vector_word;
  // The bit is set when there is no vector, so an ordinary address leaves it clear.
  if (f.vector == VectorPresence::None) info |= 1u << 7;
  info |= std::uint32_t{f.index} << 8;
  if (f.length == AddressLength::Long) info |= 1u << 20;
  return Packet(kIdAddress, info, f.phase, f.address_flag);
}

std::uint32_t StatusPacket(std::uint16_t status, std::optional<std::uint8_t> frame) {
  std::uint32_t word = (std::uint32_t{kIdStatus} << 24) | status;
  // Without a frame number bits 16 to 23 stay zero. Frame 5 adds 0x50000 and the valid mark.
  if (frame) {
    Check(*frame <= 0x7F, "frame number", *frame, 0x7F);
    word |= kErrorBit | (std::uint32_t{*frame} << 16);  // bit 23 here marks the frame number valid
  }
  return word;
}

NetworkTimeValues ParseNetworkTime(std::string_view text) {
  const auto bad = [&](const std::string& why) {
    return std::invalid_argument("bad network time '" + std::string(text) + "': " + why);
  };
  // YYYY-MM-DDTHH:MM:SS, then nothing or ".5".
  if (text.size() != 19 && !(text.size() == 21 && text.substr(19) == ".5")) {
    throw bad("the form is YYYY-MM-DDTHH:MM:SS with an optional .5");
  }
  const auto number = [&](std::size_t at, std::size_t digits) {
    unsigned value = 0;
    for (std::size_t i = at; i < at + digits; ++i) {
      if (text[i] < '0' || text[i] > '9') throw bad("the form is YYYY-MM-DDTHH:MM:SS with an optional .5");
      value = value * 10 + static_cast<unsigned>(text[i] - '0');
    }
    return value;
  };
  if (text[4] != '-' || text[7] != '-' || text[10] != 'T' || text[13] != ':' || text[16] != ':') {
    throw bad("the form is YYYY-MM-DDTHH:MM:SS with an optional .5");
  }
  const unsigned year = number(0, 4), month = number(5, 2), day = number(8, 2);
  const unsigned hour = number(11, 2), minute = number(14, 2);
  const unsigned half_seconds = number(17, 2) * 2 + (text.size() == 21 ? 1 : 0);
  if (year < 1994) throw bad("the year is 1994 or later");
  if (month < 1 || month > 12 || day < 1 || day > 31) throw bad("no such date");
  if (hour > 23 || minute > 59) throw bad("no such time");
  if (half_seconds % 15 != 0 || half_seconds >= 120) throw bad("the seconds are a multiple of 7.5 (00, 07.5 ... 52.5)");
  return NetworkTimeValues{static_cast<std::uint16_t>((month << 10) | (day << 5) | ((year - 1994) % 32)),
                           static_cast<std::uint16_t>(((half_seconds / 15) << 11) | (minute << 5) | hour)};
}

std::uint32_t BlockInfoPacket(std::uint8_t function, std::uint16_t value, ErrorMark error) {
  Check(function <= 7, "block information function", function, 7);
  Check(value <= 0x3FFF, "block information value", value, 0x3FFF);
  // The function starts at bit 16 and the value ends at bit 13, so the two bits between stay zero.
  // The phase is fixed, since the caller has no say in it.
  return Packet(kIdBlockInfo, (std::uint32_t{function} << 16) | value, Phase::A, error);
}

std::uint32_t PartIdPacket(std::uint32_t content) {
  Check(content <= 0xFFFFFF, "part identification content", content, 0xFFFFFF);
  // The content takes all 24 bits below the id, leaving no place for a phase or an error mark.
  return (std::uint32_t{kIdPartId} << 24) | content;
}

std::uint32_t MessageVector(VectorType type, std::uint8_t start_word, std::uint8_t length_words) {
  if (type != VectorType::Secure && type != VectorType::Alphanumeric && type != VectorType::Binary) {
    throw std::invalid_argument("a message vector is secure, alphanumeric or binary");
  }
  Check(start_word <= 0x7F, "start word", start_word, 0x7F);
  Check(length_words <= 0x7F, "message length", length_words, 0x7F);
  // Start word 10 and length 5 give 5 * 128 + 10 = 650 below the type bits.
  return (std::uint32_t{static_cast<std::uint8_t>(type)} << 16) | (std::uint32_t{length_words} << 7) | start_word;
}

std::uint32_t NumericVector(VectorType type, std::uint8_t start_word, std::uint8_t length_words,
                            std::uint8_t check_low4) {
  if (type != VectorType::StandardNumeric && type != VectorType::SpecialNumeric &&
      type != VectorType::NumberedNumeric) {
    throw std::invalid_argument("a numeric vector is standard, special or numbered numeric");
  }
  Check(start_word <= 0x7F, "start word", start_word, 0x7F);
  // Zero must be refused, as the length is stored less one: 1 to 8 become 0 to 7 and fit in three
  // bits.
  if (length_words < 1 || length_words > 8) {
    throw std::invalid_argument("numeric length " + std::to_string(length_words) + " is out of range (1..8)");
  }
  Check(check_low4 <= 0xF, "numeric check bits", check_low4, 0xF);
  return (std::uint32_t{static_cast<std::uint8_t>(type)} << 16) | (std::uint32_t{check_low4} << 10) |
         (std::uint32_t(length_words - 1) << 7) | start_word;
}

std::uint32_t ShortMessageVector(std::uint8_t subtype, std::uint16_t data12) {
  Check(subtype <= 3, "short message subtype", subtype, 3);
  Check(data12 <= 0xFFF, "short message data", data12, 0xFFF);
  // The data lies above the two subtype bits: data 597 with subtype 2 gives 597 * 4 + 2 = 2390
  // below the type.
  return (std::uint32_t{static_cast<std::uint8_t>(VectorType::ShortMessage)} << 16) |
         (std::uint32_t{data12} << 2) | subtype;
}

std::uint32_t InstructionVector(std::uint8_t instruction, std::uint16_t data11) {
  Check(instruction <= 7, "short instruction", instruction, 7);
  Check(data11 <= 0x7FF, "short instruction data", data11, 0x7FF);
  // The instruction needs three bits, so the data starts one bit higher than in a short message.
  return (std::uint32_t{static_cast<std::uint8_t>(VectorType::ShortInstruction)} << 16) |
         (std::uint32_t{data11} << 3) | instruction;
}

std::uint32_t TempAssignVector(std::uint8_t assigned_frame, std::uint8_t temporary_address) {
  Check(assigned_frame <= 0x7F, "assigned frame", assigned_frame, 0x7F);
  Check(temporary_address <= 0xF, "temporary address", temporary_address, 0xF);
  // Four bits of temporary address above seven of frame number make exactly the 11 data bits, so
  // the range check in InstructionVector cannot fail. Temporary 3 and frame 10 give 3 * 128 + 10 =
  // 394.
  return InstructionVector(0, static_cast<std::uint16_t>((temporary_address << 7) | assigned_frame));
}

}  // namespace flexgen
