// Detection against the receiver emulator on the virtual clock: its fault knobs and timing give every code they can reach.
#include "detect/detection_codes.h"
#include "detect/pnp_detect.h"

#include "detect_test_support.h"

#include <loopback_receiver.h>
#include <recvdev/recvdev.h>
#include <winplat/file.h>

#include <gtest/gtest.h>

#include <string>

using namespace recvdev;

namespace detect_test {
namespace {

using winplat::VirtualClock;

// Runs the port probe against an emulated receiver and checks the result, last-error code and
// serial number. Each table row gives the emulator's options and the expected code; the test
// registers the emulator under a name, maps a scratch port to that name and probes inside the
// virtual clock. A second test takes the exported DetectDevice through a port that is found, one
// that is missing and one already held.
struct EmulatorCase {
  const char* name;
  rxemu::ReceiverOptions options;
  DWORD code;  // 0: found, with the options' serial number
};

// GoogleTest finds this overload by argument lookup and prints the row's name instead of its raw
// bytes.
void PrintTo(const EmulatorCase& c, std::ostream* os) { *os << c.name; }

rxemu::ReceiverOptions With(rxemu::FaultKind kind) {
  rxemu::ReceiverOptions options;
  options.faults.push_back(rxemu::Fault{kind});
  return options;
}

// The delays lie on both sides of the probe's checks. DSR is first checked at 35 ms, so 30 ms
// passes and 40 ms fails; the first read comes 200 ms after RTS, so an answer at 150 ms is seen
// and one at 250 ms is not.
rxemu::ReceiverOptions Timed(Ms dsr_delay, Ms ident_delay, std::uint32_t serial = 0x0012AB34) {
  rxemu::ReceiverOptions options;
  options.dsr_delay = dsr_delay;
  options.ident_delay = ident_delay;
  options.serial_number = serial;
  return options;
}

class EmulatorDetect : public ::testing::TestWithParam<EmulatorCase> {};

TEST_P(EmulatorDetect, GivesItsCode) {
  const EmulatorCase& c = GetParam();
  ScratchPorts ports;
  ports.Map("COM221", "loopback:emulated");
  auto model = rxemu::RegisterLoopbackReceiver("emulated", c.options);
  ASSERT_NE(model, nullptr);
  VirtualClock clock;
  DWORD serial = 0;
  int result = -1;
  DWORD code = 0;
  clock.Run([&] {
    result = ProbeReceiverPort("COM221", "CVN", "0400", serial);
    // Read right after the probe, before another call can overwrite the thread's last-error value.
    code = GetLastError();
  });
  rxemu::UnregisterLoopbackReceiver("emulated");
  EXPECT_EQ(code, c.code) << std::hex << code;
  EXPECT_EQ(result, c.code == 0 ? 1 : 0);
  EXPECT_EQ(serial, c.code == 0 ? c.options.serial_number : 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Detect, EmulatorDetect,
    ::testing::Values(EmulatorCase{"receiver", rxemu::ReceiverOptions{}, 0},
                      EmulatorCase{"another_serial", Timed(10ms, 50ms, 0xDEADBEEF), 0},
                      // The latest answers the sequence still takes.
                      EmulatorCase{"slow_but_in_time", Timed(30ms, 150ms), 0},
                      EmulatorCase{"no_dsr", With(rxemu::FaultKind::NoDsr), DETECT_ERR_NO_DSR},
                      EmulatorCase{"dsr_too_late", Timed(40ms, 50ms), DETECT_ERR_NO_DSR},
                      EmulatorCase{"no_identification", With(rxemu::FaultKind::NoIdent), DETECT_ERR_NO_RESPONSE},
                      EmulatorCase{"identification_too_late", Timed(10ms, 250ms), DETECT_ERR_NO_RESPONSE},
                      EmulatorCase{"another_maker", With(rxemu::FaultKind::OtherMaker), DETECT_ERR_MANUFACTURER},
                      EmulatorCase{"bad_serial", With(rxemu::FaultKind::BadSerial), DETECT_ERR_BAD_SERIAL},
                      EmulatorCase{"bad_checksum", With(rxemu::FaultKind::BadChecksum), DETECT_ERR_BAD_ID}),
    [](const ::testing::TestParamInfo<EmulatorCase>& info) { return std::string(info.param.name); });

TEST(EmulatorDetectDevice, FoundMissingAndHeld) {
  ScratchPorts ports;
  ports.Map("COM222", "loopback:emulated-exports");
  // No device is registered under this name, so opening the port fails as if it did not exist.
  ports.Map("COM223", "loopback:unregistered");
  auto model = rxemu::RegisterLoopbackReceiver("emulated-exports", rxemu::ReceiverOptions{});
  ASSERT_NE(model, nullptr);
  VirtualClock clock;
  clock.Run([&] {
    EXPECT_EQ(DetectDevice("COM222"), 1);
    EXPECT_EQ(GetLastError(), 0u);
    EXPECT_EQ(model->Counters().identifications_sent, 1u);

    EXPECT_EQ(DetectDevice("COM223"), 0);
    EXPECT_EQ(GetLastError(), DETECT_ERR_PORT_MISSING);

    // Someone else has the port open.
    HANDLE other = CreateFileA("COM222", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    // A failed ASSERT returns only from the lambda, so the emulator is still unregistered below.
    // The handle was opened with share mode 0, which is what makes the next detection find the
    // port in use.
    ASSERT_NE(other, INVALID_HANDLE_VALUE);
    EXPECT_EQ(DetectDevice("COM222"), 0);
    EXPECT_EQ(GetLastError(), DETECT_ERR_PORT_IN_USE);
    CloseHandle(other);
  });
  rxemu::UnregisterLoopbackReceiver("emulated-exports");
}

}  // namespace
}  // namespace detect_test
