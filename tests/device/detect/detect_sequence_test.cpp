// Tests of the identification sequence and the probe on the virtual clock: line timing, capture, retries and every code.
#include "detect/detection_codes.h"
#include "detect/pnp_detect.h"

#include "detect_test_support.h"

#include <winplat/file.h>
#include <winplat/sync.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>

using namespace recvdev;

namespace detect_test {
namespace {

using Burst = PnpDevice::Burst;
using winplat::VirtualClock;

const std::string kGoodId = WithChecksum("(01CVN0400\\0012AB34\\PAGER\\CVN0400\\FLEX Receiver");

struct Outcome {
  int result = -1;
  DWORD code = 0;
  DWORD serial = 0;
  Ms elapsed{0};
};

// Probes COM<n> mapped to a registered PnpDevice, inside a bubble.
class ProbeTest : public ::testing::Test {
 protected:
  Outcome Probe(const std::shared_ptr<PnpDevice>& device, const char* port = "COM231") {
    ports.Map(port, "loopback:pnp");
    winplat::ScopedLoopbackDevice registration("pnp", device);
    Outcome outcome;
    VirtualClock clock;
    clock.Run([&] {
      SetLastError(1234);
      outcome.serial = 77;
      outcome.result = ProbeReceiverPort(port, "CVN", "0400", outcome.serial);
      outcome.code = GetLastError();
      outcome.elapsed = std::chrono::duration_cast<Ms>(clock.Elapsed());
    });
    return outcome;
  }

  ScratchPorts ports;
};

TEST_F(ProbeTest, LineSequenceAndItsTiming) {
  auto device = std::make_shared<PnpDevice>();
  device->attempts = {{{50ms, kGoodId}}};
  const Outcome outcome = Probe(device);
  ASSERT_EQ(outcome.result, 1) << std::hex << outcome.code;
  EXPECT_EQ(outcome.code, 0u);
  EXPECT_EQ(outcome.serial, 0x0012AB34u);

  // DTR on with RTS off, DSR checked at 35 and 200 ms; DTR down (the new
  // format has it off) and up again 200 ms later; RTS up 200 ms after that;
  // both down at the end.
  const DWORD dtr = winplat::kLoopbackDtr, rts = winplat::kLoopbackRts;
  const auto changes = device->Changes();
  ASSERT_GE(changes.size(), 6u);
  const PnpDevice::LineChange expected[] = {{0ms, dtr}, {200ms, 0}, {400ms, dtr}, {600ms, dtr | rts}};
  for (std::size_t i = 0; i < std::size(expected); ++i) {
    EXPECT_EQ(changes[i].at, expected[i].at) << i;
    EXPECT_EQ(changes[i].lines, expected[i].lines) << i;
  }
  EXPECT_EQ(changes[changes.size() - 2].lines, dtr) << "RTS goes down first";
  EXPECT_EQ(changes.back().lines, 0u);
  ASSERT_EQ(device->FormatsAtRts().size(), 1u);
  const winplat::LoopbackLineSettings id_format{CBR_1200, 7, NOPARITY, ONESTOPBIT};
  EXPECT_EQ(device->FormatsAtRts()[0], id_format);

  // The first read comes 200 ms after RTS; the string (50 characters
  // at 7.5 ms each, from 50 ms after RTS) needs two more reads 200 ms apart.
  EXPECT_EQ(outcome.elapsed, 1200ms);
}

struct SequenceCase {
  const char* name;
  std::vector<std::vector<Burst>> attempts;
  PnpDevice::Dsr dsr;
  DWORD code;        // 0: found
  DWORD serial;      // when found
  std::size_t attempts_made;
};

void PrintTo(const SequenceCase& c, std::ostream* os) { *os << c.name; }

class Sequence : public ProbeTest, public ::testing::WithParamInterface<SequenceCase> {};

TEST_P(Sequence, EndsWithItsCode) {
  const SequenceCase& c = GetParam();
  auto device = std::make_shared<PnpDevice>();
  device->attempts = c.attempts;
  device->dsr = c.dsr;
  const Outcome outcome = Probe(device);
  EXPECT_EQ(outcome.code, c.code) << std::hex << outcome.code;
  EXPECT_EQ(outcome.result, c.code == 0 ? 1 : 0);
  EXPECT_EQ(outcome.serial, c.code == 0 ? c.serial : 0u);
  EXPECT_EQ(device->Attempts(), c.attempts_made);
  const auto changes = device->Changes();
  ASSERT_FALSE(changes.empty());
  EXPECT_EQ(changes.back().lines, 0u) << "DTR and RTS end off";
}

using Dsr = PnpDevice::Dsr;
const std::string kPoll(5, 'A');  // a few bytes for one poll

INSTANTIATE_TEST_SUITE_P(
    Detect, Sequence,
    ::testing::Values(
        SequenceCase{"found", {{{50ms, kGoodId}}}, Dsr::FollowsDtr, 0, 0x0012AB34, 1},
        SequenceCase{"lowercase_serial",
                     {{{10ms, WithChecksum("(01CVN0400\\00c0ffee")}}}, Dsr::FollowsDtr, 0, 0x00C0FFEE, 1},
        // DSR never comes, or is gone at the second check: RTS is never raised.
        SequenceCase{"no_dsr", {{{10ms, kGoodId}}}, Dsr::Never, DETECT_ERR_NO_DSR, 0, 0},
        SequenceCase{"dsr_drops", {{{10ms, kGoodId}}}, Dsr::DropsAfter100Ms, DETECT_ERR_NO_DSR, 0, 0},
        SequenceCase{"silence", {{}}, Dsr::FollowsDtr, DETECT_ERR_NO_RESPONSE, 0, 1},
        // The answer starts after the first read: still no response.
        SequenceCase{"too_late", {{{250ms, kGoodId}}}, Dsr::FollowsDtr, DETECT_ERR_NO_RESPONSE, 0, 1},
        // Bytes without "(" in the first read; the "(" that follows does not count.
        SequenceCase{"no_begin_in_first_read", {{{10ms, "PNP"}, {250ms, kGoodId}}}, Dsr::FollowsDtr,
                     DETECT_ERR_NO_BEGIN, 0, 1},
        // Bytes ahead of the "(" (another ID field) and a ")" before it are skipped.
        SequenceCase{"bytes_before_begin", {{{10ms, "x)y" + kGoodId}}}, Dsr::FollowsDtr, 0, 0x0012AB34, 1},
        // Split over reads, none of them empty in between.
        SequenceCase{"split", {{{10ms, kGoodId.substr(0, 12)}, {300ms, kGoodId.substr(12)}}}, Dsr::FollowsDtr, 0,
                     0x0012AB34, 1},
        // A read in between that comes back empty ends the polling.
        SequenceCase{"gap", {{{10ms, kGoodId.substr(0, 12)}, {500ms, kGoodId.substr(12)}}}, Dsr::FollowsDtr,
                     DETECT_ERR_NO_END, 0, 1},
        // Ten polls at most, even when every one brings bytes: the ")" in the
        // eleventh is not waited for.
        SequenceCase{"poll_limit",
                     {{{10ms, "(" + kPoll}, {210ms, kPoll}, {410ms, kPoll}, {610ms, kPoll}, {810ms, kPoll},
                       {1010ms, kPoll}, {1210ms, kPoll}, {1410ms, kPoll}, {1610ms, kPoll}, {1810ms, kPoll},
                       {2010ms, kPoll}, {2210ms, ")"}}},
                     Dsr::FollowsDtr, DETECT_ERR_NO_END, 0, 1},
        // One line error earns a second attempt; two give up.
        SequenceCase{"line_error_then_clean", {{{10ms, kGoodId, CE_FRAME}}, {{10ms, kGoodId}}}, Dsr::FollowsDtr, 0,
                     0x0012AB34, 2},
        SequenceCase{"line_error_twice", {{{10ms, kGoodId, CE_RXPARITY}}}, Dsr::FollowsDtr, DETECT_ERR_LINE, 0, 2},
        // A line error while polling counts too.
        SequenceCase{"line_error_while_polling", {{{10ms, kGoodId}, {300ms, "", CE_OVERRUN}}, {{10ms, kGoodId}}},
                     Dsr::FollowsDtr, 0, 0x0012AB34, 2},
        SequenceCase{"bad_id", {{{10ms, WithChecksum("(01CVN0400\\0012AB3")}}}, Dsr::FollowsDtr, DETECT_ERR_BAD_ID,
                     0, 1},
        SequenceCase{"bad_checksum", {{{10ms, "(01CVN0400\\0012AB3400)"}}}, Dsr::FollowsDtr, DETECT_ERR_BAD_ID, 0, 1},
        SequenceCase{"other_maker", {{{10ms, WithChecksum("(01XYZ0400\\0012AB34")}}}, Dsr::FollowsDtr,
                     DETECT_ERR_MANUFACTURER, 0, 1},
        SequenceCase{"maker_in_lowercase", {{{10ms, WithChecksum("(01cvn0400\\0012AB34")}}}, Dsr::FollowsDtr,
                     DETECT_ERR_MANUFACTURER, 0, 1},
        SequenceCase{"other_product", {{{10ms, WithChecksum("(01CVN0401\\0012AB34")}}}, Dsr::FollowsDtr,
                     DETECT_ERR_PRODUCT, 0, 1},
        // A device that lists the receiver as compatible is taken.
        SequenceCase{"compatible",
                     {{{10ms, WithChecksum("(01XYZ9999\\00000042\\PAGER\\PNP0C00,CVN0400")}}}, Dsr::FollowsDtr, 0,
                     0x42, 1},
        SequenceCase{"no_serial", {{{10ms, "(01CVN0400)"}}}, Dsr::FollowsDtr, DETECT_ERR_NO_SERIAL, 0, 1},
        SequenceCase{"empty_serial", {{{10ms, WithChecksum("(01CVN0400\\\\PAGER")}}}, Dsr::FollowsDtr,
                     DETECT_ERR_NO_SERIAL, 0, 1},
        SequenceCase{"serial_all_f", {{{10ms, WithChecksum("(01CVN0400\\FFFFFFFF")}}}, Dsr::FollowsDtr,
                     DETECT_ERR_BAD_SERIAL, 0, 1}),
    [](const ::testing::TestParamInfo<SequenceCase>& info) { return std::string(info.param.name); });

TEST_F(ProbeTest, PollingTakesItsTime) {
  // 800 ms to the first read, then one read per 200 ms until the empty one.
  auto device = std::make_shared<PnpDevice>();
  device->attempts = {{{10ms, "(01CVN04"}}};
  const Outcome outcome = Probe(device);
  EXPECT_EQ(outcome.code, DETECT_ERR_NO_END);
  EXPECT_EQ(outcome.elapsed, 1000ms);
  // A line error repeats the whole attempt.
  auto twice = std::make_shared<PnpDevice>();
  twice->attempts = {{{10ms, kGoodId, CE_FRAME}}};
  const Outcome retried = Probe(twice);
  EXPECT_EQ(retried.code, DETECT_ERR_LINE);
  EXPECT_EQ(retried.elapsed, 1600ms);
}

TEST_F(ProbeTest, OpenFailures) {
  ports.Map("COM232", "loopback:nobody");
  ports.Map("COM233", "loopback:pnp");
  ports.Map("COM234", "nothing:that-names-a-port");
  auto device = std::make_shared<PnpDevice>();
  device->attempts = {{{10ms, kGoodId}}};
  winplat::ScopedLoopbackDevice registration("pnp", device);
  VirtualClock clock;
  clock.Run([&] {
    DWORD serial = 5;
    EXPECT_EQ(ProbeReceiverPort("COM232", "CVN", "0400", serial), 0);
    EXPECT_EQ(GetLastError(), DETECT_ERR_PORT_MISSING);
    EXPECT_EQ(serial, 0u);

    // Held by someone else: refused, and the holder is not disturbed.
    HANDLE held = CreateFileA("COM233", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    EXPECT_EQ(ProbeReceiverPort("COM233", "CVN", "0400", serial), 0);
    EXPECT_EQ(GetLastError(), DETECT_ERR_PORT_IN_USE);
    EXPECT_TRUE(device->Changes().empty());
    CloseHandle(held);

    // Any other system code passes unchanged.
    EXPECT_EQ(ProbeReceiverPort("COM234", "CVN", "0400", serial), 0);
    EXPECT_EQ(GetLastError(), ERROR_BAD_PATHNAME);
  });
  EXPECT_EQ(device->Opens(), 1);
}

TEST(ReadPnpId, SerialCallFailureIsACommFailure) {
  // Not a port: the first line change already fails.
  HANDLE event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  ASSERT_NE(event, nullptr);
  PnpIdRecord record;
  EXPECT_EQ(ReadPnpId(event, record), 0);
  EXPECT_EQ(GetLastError(), DETECT_ERR_COMM_API);
  char serial[9] = "junk";
  EXPECT_EQ(IdentifyPnpDevice(event, "CVN", "0400", serial), 0);
  EXPECT_EQ(GetLastError(), DETECT_ERR_COMM_API);
  EXPECT_STREQ(serial, "");
  CloseHandle(event);
}

}  // namespace
}  // namespace detect_test
