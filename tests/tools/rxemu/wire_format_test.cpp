// The emulator's statement of the wire format held against the driver's, on bytes.
#include "link/receiver_protocol.h"
#include "wire_format.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>

namespace {

namespace rp = recvdev::receiver_protocol;
namespace wire = rxemu::wire;

TEST(WireFormat, LineSettingsAndSizesAgree) {
  EXPECT_EQ(wire::kLinkBaudRate, rp::kLinkBaudRate);
  EXPECT_EQ(wire::kLinkDataBits, rp::kLinkDataBits);
  EXPECT_EQ(wire::kIdentBaudRate, rp::kIdentBaudRate);
  EXPECT_EQ(wire::kIdentDataBits, rp::kIdentDataBits);
  EXPECT_EQ(wire::kFrameSize, rp::kFrameSize);
  EXPECT_EQ(wire::kEepromSize, rp::kEepromSize);
}

// Every frame either side builds is the same six bytes: the command codes,
// the answer types and the check byte agree.
TEST(WireFormat, FramesBuiltOnEitherSideAreTheSameBytes) {
  struct Case {
    const char* what;
    wire::Frame emulator;
    rp::Frame driver;
  };
  const Case cases[] = {
      {"reset link", wire::BuildFrame(wire::CmdResetLink), rp::BuildFrame(rp::CmdResetLink)},
      {"indicator on", wire::BuildFrame(wire::CmdIndicator, 1), rp::BuildFrame(rp::CmdIndicator, 1)},
      {"status request", wire::BuildFrame(wire::CmdStatusRequest), rp::BuildFrame(rp::CmdStatusRequest)},
      {"EEPROM write",
       wire::BuildFrame(wire::CmdEepromWrite, 0x10, 0xAB, wire::kEepromEnableHigh, wire::kEepromEnableLow),
       rp::EepromWriteCommand(0x10, 0xAB)},
      {"version", wire::BuildFrame(wire::FrameVersion, 0, 6), rp::BuildFrame(rp::FrameVersion, 0, 6)},
      {"status", wire::BuildFrame(wire::FrameStatus, 3, 0x31, 0, 0), rp::BuildFrame(rp::FrameStatus, 3, 0x31, 0, 0)},
      {"EEPROM echo", wire::BuildFrame(wire::FrameEepromEcho, 0xFF, 0x00), rp::BuildFrame(rp::FrameEepromEcho, 0xFF, 0)},
      {"data", wire::DataFrame(0x7F001234), rp::DataFrame(0x7F001234)},
  };
  for (const Case& c : cases) EXPECT_EQ(c.emulator, c.driver) << c.what;
  // Spelled out once, so that both sides agreeing on a wrong sum shows too.
  EXPECT_EQ(wire::DataFrame(0x7F001234), (wire::Frame{0x85, 0x7F, 0x00, 0x12, 0x34, 0x4B}));
  EXPECT_EQ(rp::DataWord(wire::DataFrame(0xA1B2C3D4)), 0xA1B2C3D4u);
}

// The check byte over many frames, and which commands each side accepts.
TEST(WireFormat, CheckBytesAndAcceptedCommandsAgree) {
  std::mt19937 random(7);
  for (int i = 0; i < 20000; ++i) {
    wire::Frame frame;
    for (auto& b : frame) b = static_cast<std::uint8_t>(random());
    // Half of them with a known type and a right check byte.
    if (i % 2 == 0) {
      static constexpr std::uint8_t kTypes[] = {0x01, 0x07, 0x08, 0x0A};
      frame[0] = kTypes[random() % 4];
      frame[5] = wire::CheckOf(frame.data());
    }
    const rp::Frame same = frame;
    ASSERT_EQ(wire::CheckOf(frame.data()), rp::CheckByte(std::span<const std::uint8_t, rp::kCheckedBytes>(
                                                same.data(), rp::kCheckedBytes)));
    ASSERT_EQ(wire::IsValidCommand(frame), rp::IsValidCommand(same)) << i;
  }
  for (unsigned type = 0; type < 256; ++type) {
    EXPECT_EQ(wire::IsKnownCommand(static_cast<std::uint8_t>(type)), rp::IsKnownCommand(static_cast<std::uint8_t>(type)))
        << type;
  }
  // A frame the receiver sends passes the driver's frame check.
  EXPECT_TRUE(rp::IsValidFrame(wire::BuildFrame(wire::FrameEepromEcho, 1, 2)));
}

}  // namespace
