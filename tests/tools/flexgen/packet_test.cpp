// Single packet words and vector bits, checked against words laid out by hand from the packet format.
#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>

#include "flexgen/packet.h"

namespace flexgen {
namespace {

TEST(PacketTest, PacketWordsMatchHandLaidBits) {
  struct Case {
    const char* what;
    std::uint32_t got;
    std::uint32_t want;
  };
  const Case cases[] = {
      // id 12, error bit 23, phase C (2 << 21), info 0x12345.
      {"word packet", WordPacket(12, 0x12345, Phase::C, ErrorMark::Set), 0x0CC12345},
      // vector word 13, index 0x42 in bits 8-15, long bit 20, phase B, address flag bit 23.
      {"long address", AddressPacket({13, VectorPresence::Follows, 0x42, AddressLength::Long, Phase::B, ErrorMark::Set}),
       0x01B0420D},
      // temporary address 3 = index 0x83, no-vector bit 7.
      {"temporary address alone", AddressPacket({0, VectorPresence::None, 0x83, AddressLength::Short, Phase::A, ErrorMark::Clear}),
       0x01008380},
      {"status without frame", StatusPacket(0x1234), 0x7F001234},
      // frame 12 in bits 16-22, valid bit 23.
      {"status with frame", StatusPacket(0x8014, 12), 0x7F8C8014},
      {"block information", BlockInfoPacket(5, 0x3FFF), 0x00053FFF},
      {"block information with error", BlockInfoPacket(1, 0x0123, ErrorMark::Set), 0x00810123},
      {"part identification", PartIdPacket(), 0xFF000000},
  };
  for (const Case& c : cases) EXPECT_EQ(c.got, c.want) << c.what;
}

TEST(PacketTest, VectorBitsMatchHandLaidBits) {
  struct Case {
    const char* what;
    std::uint32_t got;
    std::uint32_t want;
  };
  const Case cases[] = {
      // type 5 in bits 16-18, length 5 in bits 7-13, start 14.
      {"alphanumeric", MessageVector(VectorType::Alphanumeric, 14, 5), 0x05028E},
      {"binary", MessageVector(VectorType::Binary, 87, 127), 0x063FD7},
      // type 3, check 0xF in bits 10-13, length - 1 = 7 in bits 7-9, start 20.
      {"standard numeric", NumericVector(VectorType::StandardNumeric, 20, 8, 0xF), 0x033F94},
      {"numbered numeric", NumericVector(VectorType::NumberedNumeric, 2, 1, 0x5), 0x071402},
      // type 2, data 0x9A5 in bits 2-13, subtype 2.
      {"short message", ShortMessageVector(2, 0x9A5), 0x022696},
      // type 1, temporary address 3 in bits 10-13, frame 14 in bits 3-9, instruction 0.
      {"temporary assignment", TempAssignVector(14, 3), 0x010C70},
      {"instruction 7", InstructionVector(7, 0), 0x010007},
  };
  for (const Case& c : cases) EXPECT_EQ(c.got, c.want) << c.what;
}

TEST(PacketTest, FieldsOutOfRangeAreRefused) {
  const std::function<void()> bad[] = {
      [] { WordPacket(1, 0); },
      [] { WordPacket(88, 0); },
      [] { Packet(5, 0x200000); },
      [] { AddressPacket({0x80, VectorPresence::Follows, 1, AddressLength::Short, Phase::A, ErrorMark::Clear}); },
      [] { StatusPacket(0, 128); },
      [] { BlockInfoPacket(8, 0); },
      [] { BlockInfoPacket(1, 0x4000); },
      [] { PartIdPacket(0x1000000); },
      [] { MessageVector(VectorType::StandardNumeric, 2, 1); },
      [] { MessageVector(VectorType::Alphanumeric, 2, 128); },
      [] { NumericVector(VectorType::StandardNumeric, 2, 0, 0); },
      [] { NumericVector(VectorType::StandardNumeric, 2, 9, 0); },
      [] { NumericVector(VectorType::Alphanumeric, 2, 1, 0); },
      [] { NumericVector(VectorType::SpecialNumeric, 2, 1, 16); },
      [] { ShortMessageVector(4, 0); },
      [] { ShortMessageVector(0, 0x1000); },
      [] { InstructionVector(8, 0); },
      [] { TempAssignVector(128, 0); },
      [] { TempAssignVector(0, 16); },
  };
  int index = 0;
  for (const auto& f : bad) EXPECT_THROW(f(), std::invalid_argument) << "case " << index++;
}

}  // namespace
}  // namespace flexgen
