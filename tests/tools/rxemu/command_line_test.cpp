// Tests of the rxemu command line and its fault options.
#include <gtest/gtest.h>

#include <filesystem>

#include <winplat/comm.h>

#include "command_line.h"

namespace {

using rxemu::FaultKind;
using namespace std::chrono_literals;

// An option reads as a kind, then optional values after a colon, then an optional window after "@"
// as start and "+length" in seconds. For "status:4,7,once@12+16" the kind is StatusFault, the
// status bytes are 4 and 7, once is set, and the window starts at 12 s with a length of 16 s.
TEST(RxemuCommandLine, FaultOptions) {
  struct Case {
    std::string option;
    FaultKind kind;
    rxemu::Duration start, length;
    std::uint32_t param;
    std::uint8_t s1, s2;
    // Rows that stop after s2 expect false here, so only the row with "once" has to spell it out.
    bool once = false;
  };
  // A missing start or length is stored as 0. Defaults also come from the kind: bare "line-errors"
  // gives CE_FRAME and bare "junk" gives 7. Several line errors are ORed into one param, and
  // status values may be decimal or 0x hex.
  const Case cases[] = {
      {"cable-pulled", FaultKind::CablePulled, 0s, 0s, 0, 0, 0},
      {"cts-held@10+5", FaultKind::CtsHeld, 10s, 5s, 0, 0, 0},
      {"silence@1.5", FaultKind::Silence, 1500ms, 0s, 0, 0, 0},
      {"status:4,0x07@20+10", FaultKind::StatusFault, 20s, 10s, 0, 4, 7},
      {"status:2,36", FaultKind::StatusFault, 0s, 0s, 0, 2, 36},
      {"status:4,7,once@12+16", FaultKind::StatusFault, 12s, 16s, 0, 4, 7, true},
      {"line-errors", FaultKind::LineErrors, 0s, 0s, CE_FRAME, 0, 0},
      {"line-errors:parity,overrun,break", FaultKind::LineErrors, 0s, 0s, CE_RXPARITY | CE_OVERRUN | CE_BREAK, 0, 0},
      {"junk:12@3+1", FaultKind::JunkBytes, 3s, 1s, 12, 0, 0},
      {"junk", FaultKind::JunkBytes, 0s, 0s, 7, 0, 0},
      {"bad-serial", FaultKind::BadSerial, 0s, 0s, 0, 0, 0},
  };
  for (const Case& c : cases) {
    rxemu::Fault fault;
    std::string error;
    ASSERT_TRUE(rxemu::ParseFault(c.option, fault, error)) << c.option << ": " << error;
    EXPECT_EQ(fault.kind, c.kind) << c.option;
    EXPECT_EQ(fault.start, c.start) << c.option;
    EXPECT_EQ(fault.length, c.length) << c.option;
    EXPECT_EQ(fault.param, c.param) << c.option;
    EXPECT_EQ(fault.status1, c.s1) << c.option;
    EXPECT_EQ(fault.status2, c.s2) << c.option;
    EXPECT_EQ(fault.once, c.once) << c.option;
  }
  // Each entry breaks one rule: 300 does not fit a status byte, "silence" takes no value, and a
  // written length of 0 is refused although a left-out length is stored as 0.
  for (const std::string bad : {"nope", "status", "status:300,1", "status:1", "status:4,7,twice", "status:4,7,once,x", "junk:0", "junk:x", "silence:3",
                                "cts-held@", "cts-held@5+0", "cts-held@-1", "line-errors:smoke"}) {
    rxemu::Fault fault;
    std::string error;
    EXPECT_FALSE(rxemu::ParseFault(bad, fault, error)) << bad;
    EXPECT_FALSE(error.empty()) << bad;
  }
}

// Number formats differ between options: --serial and --idle-status are hex without a prefix
// ("0014" is 0x0014, not 14), --duration is in seconds with a fraction, and --answer-delay is in
// whole milliseconds here.
TEST(RxemuCommandLine, OptionsReachTheSettings) {
  rxemu::CommandLine line;
  std::string error;
  ASSERT_TRUE(rxemu::ParseCommandLine({"--listen", "127.0.0.2:7100", "--serial", "deadbeef", "--firmware", "0.05",
                                       "--status", "1,0x10,2,3", "--rate", "250", "--loop", "--zero-bytes", "3",
                                       "--answer-delay", "5", "--duration", "2.5", "--fault", "wrong-echo",
                                       "--idle-status", "0014"},
                                      line, error))
      << error;
  EXPECT_EQ(line.server.host, "127.0.0.2");
  EXPECT_EQ(line.server.port, 7100);
  EXPECT_EQ(line.server.duration, 2500ms);
  EXPECT_EQ(line.receiver.serial_number, 0xDEADBEEFu);
  EXPECT_EQ(line.receiver.firmware_major, 0);
  EXPECT_EQ(line.receiver.firmware_minor, 5);
  EXPECT_EQ(line.receiver.status, (std::array<std::uint8_t, 4>{1, 0x10, 2, 3}));
  // --rate sets two fields, the pacing mode and the number; the rate alone would not show that the
  // mode was switched.
  EXPECT_EQ(line.receiver.pacing, rxemu::Pacing::PacketsPerSecond);
  EXPECT_EQ(line.receiver.packets_per_second, 250.0);
  EXPECT_EQ(line.receiver.feed_end, rxemu::FeedEnd::Loop);
  EXPECT_EQ(line.receiver.zero_bytes_between, 3u);
  EXPECT_EQ(line.receiver.answer_delay, 5ms);
  ASSERT_EQ(line.receiver.faults.size(), 1u);
  EXPECT_TRUE(line.receiver.idle_status);
  EXPECT_EQ(line.receiver.idle_status_word, 0x0014);

  // A second CommandLine, so that nothing from the first parse can pass for a default.
  rxemu::CommandLine defaults;
  ASSERT_TRUE(rxemu::ParseCommandLine({}, defaults, error));
  EXPECT_EQ(defaults.server.host, "127.0.0.1");
  EXPECT_EQ(defaults.server.port, 7000);
  EXPECT_FALSE(defaults.server.allow_remote);
}

TEST(RxemuCommandLine, OnlyLoopbackAddressesUnlessAllowed) {
  std::uint32_t address = 0;
  ASSERT_TRUE(rxemu::ParseIpv4("127.1.2.3", address));
  EXPECT_TRUE(rxemu::IsLoopback(address));
  ASSERT_TRUE(rxemu::ParseIpv4("localhost", address));
  EXPECT_TRUE(rxemu::IsLoopback(address));
  ASSERT_TRUE(rxemu::ParseIpv4("128.0.0.1", address));
  EXPECT_FALSE(rxemu::IsLoopback(address));
  EXPECT_FALSE(rxemu::ParseIpv4("example.org", address));

  rxemu::ReceiverOptions options;
  rxemu::ReceiverModel model(options);
  rxemu::ServerOptions remote;
  remote.host = "192.0.2.1";
  rxemu::Rfc2217Server server(model, remote, [](const std::string&) {});
  std::string error;
  // allow_remote is still false, so Listen must refuse. Looking for the option's name in the error
  // tells this refusal from an ordinary failure to bind the address.
  EXPECT_FALSE(server.Listen(error));
  EXPECT_NE(error.find("--allow-remote"), std::string::npos) << error;
}

TEST(RxemuCommandLine, TheHelpNamesOnlySamplesThatExist) {
  const std::string help = rxemu::UsageText();
  std::size_t named = 0;
  for (std::size_t at = help.find("samples/"); at != std::string::npos; at = help.find("samples/", at + 1)) {
    // The path ends at the next space or newline, so punctuation right after a sample's name would
    // be taken as part of it. With neither following, the count is huge and substr stops at the
    // end of the text.
    const std::string path = help.substr(at, help.find_first_of(" \n", at) - at);
    EXPECT_TRUE(std::filesystem::exists(std::string(SOURCE_DIR) + "/" + path)) << path;
    ++named;
  }
  // Without this the test would pass on a help text that names no sample at all.
  EXPECT_GT(named, 0u) << "the help's example feeds a sample";
}

}  // namespace
