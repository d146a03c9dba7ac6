// Tests of the wire protocol helpers and of the identification string.
#include <gtest/gtest.h>

#include "link/receiver_protocol.h"
#include "pnp_id.h"

using namespace recvdev;

namespace rp = receiver_protocol;

namespace {

// The check byte is the sum of the first five bytes modulo 256 with its lowest bit set, which is
// why it can never be 0.
TEST(ReceiverProtocol, CheckBytes) {
  struct Case {
    rp::Frame frame;
    std::uint8_t check;
  };
  const Case cases[] = {
      {rp::BuildFrame(rp::CmdStatusRequest), 0x09},
      {rp::BuildFrame(rp::CmdResetLink), 0x01},
      {rp::BuildFrame(rp::FrameData, 0x12, 0x34, 0x56, 0x78), 0x99},  // 0x199 -> 0x99
      {rp::BuildFrame(0x02, 0x00, 0x00, 0x00, 0x00), 0x03},           // even sum gets its low bit
      {rp::BuildFrame(0x80, 0x80, 0x00, 0x00, 0x00), 0x01},           // a sum of 0 is never 0
  };
  for (const Case& c : cases) {
    // The byte is compared with a fixed number before HasValidCheck is asked, so the builder and
    // the checker cannot pass by sharing the same mistake.
    EXPECT_EQ(c.frame[5], c.check) << "type " << int(c.frame[0]);
    EXPECT_TRUE(rp::HasValidCheck(c.frame));
  }
}

// A valid receiver frame needs both a right check and a type from 0x81 to 0x8B; the types just
// outside, 0x80 and 0x8C, fail although BuildFrame gave them a right check.
TEST(ReceiverProtocol, FrameValidity) {
  EXPECT_TRUE(rp::IsValidFrame(rp::BuildFrame(0x81, 1, 2)));
  EXPECT_TRUE(rp::IsValidFrame(rp::BuildFrame(0x8B)));
  EXPECT_FALSE(rp::IsValidFrame(rp::BuildFrame(0x8C)));  // right check, type out of range
  EXPECT_FALSE(rp::IsValidFrame(rp::BuildFrame(0x80)));
  rp::Frame even = rp::BuildFrame(rp::FrameStatus, 0, 0, 0, 2);  // sum 0x8A -> check 0x8B
  ASSERT_EQ(even[5], 0x8B);
  even[5] = 0x8A;  // the plain sum, lowest bit clear
  EXPECT_FALSE(rp::IsValidFrame(even));
  EXPECT_FALSE(rp::IsValidFrame(rp::kZeroFrame));

  // Commands are judged by a separate set of types, so a frame from the receiver is not taken for
  // a command.
  EXPECT_TRUE(rp::IsValidCommand(rp::BuildFrame(rp::CmdIndicator, 1)));
  EXPECT_FALSE(rp::IsValidCommand(rp::BuildFrame(0x02)));
  EXPECT_FALSE(rp::IsValidCommand(rp::BuildFrame(rp::FrameData)));
}

TEST(ReceiverProtocol, DataWordsAreMostSignificantByteFirst) {
  const rp::Frame frame = rp::DataFrame(0x12345678);
  EXPECT_EQ(frame, (rp::Frame{0x85, 0x12, 0x34, 0x56, 0x78, 0x99}));
  EXPECT_EQ(rp::DataWord(frame), 0x12345678u);
  // An EEPROM write carries the address, the value and then the two write-enable bytes, in that
  // order.
  const rp::Frame write = rp::EepromWriteCommand(116, 0x80);
  EXPECT_EQ(write[1], 116);
  EXPECT_EQ(write[2], 0x80);
  EXPECT_EQ(write[3], rp::kEepromWriteEnable[0]);
  EXPECT_EQ(write[4], rp::kEepromWriteEnable[1]);
  EXPECT_TRUE(rp::IsValidCommand(write));
}

TEST(PnpId, MatchesHandComputedString) {
  // The sum of "(" .. "Receiver" plus ")" modulo 256 is 0x38.
  const std::string expected = "(\x01$CVN0400\\0012AB34\\\\\\FLEX Paging Receiver38)";
  EXPECT_EQ(rxemu::BuildPnpId({}), expected);
  // The off-by-one variant still has two well-formed digits, 0x38 + 1 = 0x39, so nothing but
  // comparing the sum can detect it.
  EXPECT_EQ(rxemu::BuildPnpId({}, rxemu::IdChecksum::OffByOne),
            "(\x01$CVN0400\\0012AB34\\\\\\FLEX Paging Receiver39)");
}

TEST(PnpId, ChecksumIsUppercaseHexOfTheSum) {
  rxemu::PnpIdFields fields;
  fields.serial = "FFFFFFFF";
  fields.manufacturer = "QRX";
  const std::string id = rxemu::BuildPnpId(fields);
  ASSERT_GE(id.size(), 3u);
  // Removes the two digits and the closing parenthesis. The parenthesis still counts in the sum
  // although it follows the digits, so the sum below starts from it.
  const std::string body = id.substr(0, id.size() - 3);
  unsigned sum = ')';
  for (unsigned char c : body) sum += c;
  char digits[3];
  std::snprintf(digits, sizeof digits, "%02X", sum & 0xFF);
  EXPECT_EQ(id.substr(id.size() - 3, 2), digits);
  EXPECT_EQ(rxemu::SerialText(0xABCDEF01), "ABCDEF01");
  // Small serial numbers are padded to eight digits.
  EXPECT_EQ(rxemu::SerialText(0x1), "00000001");
}

}  // namespace
