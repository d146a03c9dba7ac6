// Tests of the detection exports: DetectDevice's results, and GetDeviceErrorString's texts and buffers.
#include "detect/detection_codes.h"

#include "detect_test_support.h"

#include <recvdev/recvdev.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>

using namespace recvdev;

namespace detect_test {
namespace {

using winplat::VirtualClock;

// Checks the two exported detection calls: DetectDevice on a port that cannot be opened, on
// another product and on a null name, and GetDeviceErrorString as the source of a text for a code.
// DetectDevice returns 0 on failure and leaves the reason in the last-error value, so GetLastError
// has to follow each call directly. The text tests go through TextOf, which passes a buffer of a
// chosen size, and cover detection codes, other codes and buffers too small for the text.
TEST(DetectDevice, FailuresLeaveTheirCode) {
  ScratchPorts ports;
  ports.Map("COM252", "loopback:nobody");
  ports.Map("COM253", "loopback:other");
  auto other = std::make_shared<PnpDevice>();
  // The maker matches and only the product, 0401 instead of 0400, is different, which leads to the
  // product code and not the manufacturer one. WithChecksum keeps the identification itself valid,
  // so that it is not refused as a bad one.
  other->attempts = {{{10ms, WithChecksum("(01CVN0401\\0012AB34")}}};
  winplat::ScopedLoopbackDevice registration("other", other);
  VirtualClock clock;
  clock.Run([&] {
    EXPECT_EQ(DetectDevice("COM252"), 0);
    EXPECT_EQ(GetLastError(), DETECT_ERR_PORT_MISSING);
    EXPECT_EQ(DetectDevice("COM253"), 0);
    EXPECT_EQ(GetLastError(), DETECT_ERR_PRODUCT);
    // A null name is reported with the system's own code, not with one of the detection codes.
    EXPECT_EQ(DetectDevice(nullptr), 0);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  });
}

// Returns the text up to its terminator and checks that the returned length leaves the terminator
// out. The buffer starts full of '#', so if no terminator were written, the leftover characters
// would show up in the text and the comparison would fail.
std::string TextOf(DWORD code, int size = 512) {
  std::string buffer(static_cast<std::size_t>(size), '#');
  const int length = GetDeviceErrorString(code, buffer.data(), size);
  const std::string text(buffer.c_str());
  EXPECT_EQ(length, static_cast<int>(text.size())) << std::hex << code;
  return text;
}

TEST(GetDeviceErrorString, EveryCodeHasItsText) {
  const std::string unrecognized =
      "An unrecognizable character sequence was received while trying to detect the device.  Either another device "
      "is using the specified port, or the receiver may be malfunctioning.  Verify that only the receiver is "
      "connected to the port and reset it by unplugging it from the port, and then plugging it back in firmly.";
  const std::string bad_serial =
      "The device was detected, but an invalid serial number was returned by the device.  Please reset the device by "
      "unplugging it from the port, and plugging it back in firmly.  If the problem persists, contact technical "
      "support.";
  // The position in this table is the code minus kDetectCodeBase, so the order matters: a text
  // added in the middle would shift the ones after it to the wrong codes. Neighbouring codes may
  // share a text, as the two repeated entries do.
  const std::string texts[kDetectCodeCount] = {
      "There was no response to the device detection sequence, although there seems to be a device connected to the "
      "specified port. Either another device is using the specified port, or the receiver may be malfunctioning. "
      "Verify that only the receiver is connected to the port and reset it by unplugging it from the port, and then "
      "plugging it back in firmly.",
      "Test results indicate that the receiver cable is not connected.  Check that the receiver connector is firmly "
      "seated in the specified serial port's adapter.  Also verify all port settings, and check your PC "
      "configuration and/or diagnostic software to insure that the specified port is enabled and working properly.",
      "A detection exception error has occurred.  Please contact technical support.",
      "A Communication Error occurred while attempting to detect the device.  Either another device is using the "
      "specified port, or the receiver may be malfunctioning. Verify that only the receiver is connected to the port "
      "and reset the device by unplugging it from the port, and then plugging it back in firmly.",
      unrecognized,
      unrecognized,
      // One blank before "Verify" here, two in the two above.
      "An unrecognizable character sequence was received while trying to detect the device.  Either another device "
      "is using the specified port, or the receiver may be malfunctioning. Verify that only the receiver is "
      "connected to the port and reset it by unplugging it from the port, and then plugging it back in firmly.",
      "A Win32 Comm Failure has occurred.  Please contact technical support.",
      "Another manufacturer's Plug and Play device is currently using the specified comm port.  Try using a "
      "different port.",
      "Another Plug and Play device type is currently using the specified comm port.  Try using a different port.",
      bad_serial,
      bad_serial,
      "The specified port is currently disabled, has a resource conflict, or does not exist.  Please verify that the "
      "port settings are correct, or contact your PC manufacturer for assistance.",
      "The specified port is currently in use by another application or device.  Please make sure all applications "
      "are shut down and try again.",
      "Windows has reported a general failure with the specified port, indicating that the port is currently "
      "disabled, has a resource conflict or is malfunctioning.  Please verify that the port settings are correct, or "
      "contact your PC manufacturer for assistance in correcting this problem.",
  };
  for (DWORD number = 0; number < kDetectCodeCount; ++number) {
    EXPECT_EQ(TextOf(kDetectCodeBase + number), texts[number]) << number;
  }
  // Ties the last code to the count, so a code added after it without updating both is noticed
  // here.
  EXPECT_EQ(DETECT_ERR_PORT_FAILURE, kDetectCodeBase + kDetectCodeCount - 1);
}

// Codes without a text of their own are printed as unsigned decimal numbers: 0x2000000F is
// 536870912 + 15 = 536870927, and 0xFFFFFFFF gives 4294967295, not -1. Zero gets no special text
// either.
TEST(GetDeviceErrorString, OtherCodesAreGeneralErrors) {
  EXPECT_EQ(TextOf(0x2000000F), "General error #536870927");
  EXPECT_EQ(TextOf(87), "General error #87");
  EXPECT_EQ(TextOf(0), "General error #0");
  EXPECT_EQ(TextOf(0x1FFFFFFF), "General error #536870911");
  EXPECT_EQ(TextOf(0xFFFFFFFF), "General error #4294967295");
}

TEST(GetDeviceErrorString, TextsAreCutToTheBuffer) {
  // Size counts the terminator: 10 characters hold 9 of the text.
  EXPECT_EQ(TextOf(DETECT_ERR_NO_DSR, 10), "Test resu");
  EXPECT_EQ(TextOf(87, 10), "General e");
  // The whole text has 17 characters and needs a buffer of 18. With 17 there is room for 16, so
  // the final 7 is lost.
  EXPECT_EQ(TextOf(87, 17), "General error #8");
  EXPECT_EQ(TextOf(DETECT_ERR_COMM_API, 1), "");
  // A size of 1 leaves room for the terminator alone, so the text is empty and the length 0.
  EXPECT_EQ(TextOf(87, 1), "");
  // Exactly the text's length plus the terminator: all of it.
  const std::string full = TextOf(DETECT_ERR_COMM_API);
  EXPECT_EQ(TextOf(DETECT_ERR_COMM_API, static_cast<int>(full.size()) + 1), full);

  // No buffer, or no room: nothing is written.
  char untouched[4] = "abc";
  // The result is 0 as with a size of 1, but here not even a terminator is written, so a caller
  // must not read the buffer after passing such a size.
  EXPECT_EQ(GetDeviceErrorString(87, untouched, 0), 0);
  EXPECT_EQ(GetDeviceErrorString(87, untouched, -5), 0);
  EXPECT_STREQ(untouched, "abc");
  EXPECT_EQ(GetDeviceErrorString(87, nullptr, 10), 0);
}

}  // namespace
}  // namespace detect_test
