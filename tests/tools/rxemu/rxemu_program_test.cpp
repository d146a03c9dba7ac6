// Tests of the rxemu program: its command line, and RFC 2217 interoperability with python3-serial in real time.
#include "temp_dir.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "child_process.h"
#include "pktlog/pktlog.h"

namespace {

using recvdev_test::Child;
using recvdev_test::StartRxemu;

// Runs the real rxemu program as a child process and judges it by its exit code, its output and
// what a Python client sees over loopback TCP. The network tests listen on port 0, so the system
// picks a free port, which StartRxemu returns for RunPeer to hand to the client script. RunPeer
// turns the script's key=value lines into a map that the tests compare. Output is searched after
// Finish, once the child has ended, and --duration bounds how long a child can run.
std::map<std::string, std::string> RunPeer(const std::string& scenario, unsigned port, int& exit_code) {
  Child peer({RXEMU_PYTHON, RXEMU_PEER_SCRIPT, scenario, std::to_string(port)});
  std::map<std::string, std::string> values;
  std::string line;
  while (peer.ReadLine(line)) {
    const auto eq = line.find('=');
    // Splits at the first '=', so a value may itself contain one. Lines without '=' are skipped,
    // and a repeated key keeps its last value.
    if (eq != std::string::npos) values[line.substr(0, eq)] = line.substr(eq + 1);
  }
  exit_code = peer.Finish();
  // Records the failure here, so a caller that does not look at exit_code still fails, with the
  // script's output at hand.
  if (exit_code != 0) ADD_FAILURE() << "peer output:\n" << peer.Output();
  return values;
}

std::string Hex(const std::string& bytes) {
  std::string text;
  char part[3];
  // The unsigned type matters: a negative char would be widened to an int with its sign, and 0xFF
  // would format as ffffffff instead of ff. Two digits and the terminator fill part exactly.
  for (unsigned char c : bytes) {
    std::snprintf(part, sizeof part, "%02x", c);
    text += part;
  }
  return text;
}

TEST(RxemuProgram, RefusesBadArgumentsWithOneLine) {
  const std::vector<std::vector<std::string>> cases = {
      {"--listen", "192.0.2.1:7000"},  // not loopback
      {"--listen", "127.0.0.1"},
      {"--serial", "123456789"},
      {"--serial", "xyz"},
      {"--firmware", "1.2"},
      {"--fault", "status:4"},
      {"--fault", "cts-held@x"},
      {"--rate", "0"},
      {"--feed", "/nonexistent/dir/feed.pkt"},
      {"--duration"},
      {"--bogus"},
  };
  for (const auto& args : cases) {
    std::vector<std::string> argv = {RXEMU_PATH};
    argv.insert(argv.end(), args.begin(), args.end());
    Child rxemu(argv);
    ASSERT_TRUE(rxemu.Started());
    const int code = rxemu.Finish();
    EXPECT_NE(code, 0) << args[0];
    EXPECT_EQ(std::count(rxemu.Output().begin(), rxemu.Output().end(), '\n'), 1) << rxemu.Output();
    // With start position 0, rfind can match only at the very beginning, so this is a prefix test.
    EXPECT_EQ(rxemu.Output().rfind("rxemu: ", 0), 0u) << rxemu.Output();
  }
  Child help({RXEMU_PATH, "--help"});
  EXPECT_EQ(help.Finish(), 0);
  EXPECT_NE(help.Output().find("--fault NAME"), std::string::npos);
}


TEST(RxemuProgram, Rfc2217PeerIdentifiesAndExchangesFrames) {
  recvdev_test::TempDir dir;
  const std::string feed = dir.Path("feed.pkt");
  {
    pktlog::Writer writer(feed);
    writer.Write(std::vector<std::uint32_t>{0x12345678u, 0xFF00FF00u, 0x7F800014u});
    writer.Close();
  }
  Child rxemu({RXEMU_PATH, "--listen", "127.0.0.1:0", "--feed", feed, "--rate", "100", "--feed-start", "1.2",
               "--duration", "30"});
  ASSERT_TRUE(rxemu.Started());
  const unsigned port = StartRxemu(rxemu);
  ASSERT_NE(port, 0u) << rxemu.Output();
  int code = 0;
  auto seen = RunPeer("ident_and_frames", port, code);
  ASSERT_EQ(code, 0);
  EXPECT_EQ(seen["dsr_on_dtr"], "1");
  EXPECT_EQ(seen["cts"], "1");
  EXPECT_EQ(seen["cd_rts_off"], "0");
  EXPECT_EQ(seen["cd_rts_on"], "1");
  EXPECT_EQ(seen["first_read"], "28");  // "(" in the first read
  EXPECT_EQ(seen["ident"], Hex("(\x01$CVN0400\\0012AB34\\\\\\FLEX Paging Receiver38)"));
  EXPECT_EQ(seen["version"], "810102000085");
  EXPECT_EQ(seen["status"], "880000000089");
  EXPECT_EQ(seen["echo"], "8affff000089");
  EXPECT_EQ(seen["echo_refused"], "8affff000089");  // no write-enable pattern: 0xFF kept
  EXPECT_EQ(seen["data"], "851234567899" "85ff00ff0083" "857f80001499");

  rxemu.Signal(SIGTERM);
  EXPECT_EQ(rxemu.Finish(), 0);
  const std::string& log = rxemu.Output();
  for (const char* event : {"client connected", "line settings 1200 7N1", "DTR on", "RTS on", "identification sent",
                            "line settings 19200 8N1", "link reset", "EEPROM write 255 <- 0xFF",
                            "EEPROM write 255 refused", "client disconnected", "stopping on signal"}) {
    EXPECT_NE(log.find(event), std::string::npos) << event << "\n" << log;
  }
}

TEST(RxemuProgram, ModemStateNotificationsFollowACtsWindow) {
  Child rxemu({RXEMU_PATH, "--listen", "127.0.0.1:0", "--fault", "cts-held@1+1", "--duration", "20"});
  ASSERT_TRUE(rxemu.Started());
  const unsigned port = StartRxemu(rxemu);
  ASSERT_NE(port, 0u) << rxemu.Output();
  int code = 0;
  auto seen = RunPeer("cts_window", port, code);
  // CTS is seen on, then off during the fault window, then on again.
  EXPECT_EQ(seen["cts"], "1,0,1");
  rxemu.Signal(SIGINT);
  EXPECT_EQ(rxemu.Finish(), 0);
  EXPECT_NE(rxemu.Output().find("fault cts-held begins"), std::string::npos) << rxemu.Output();
}

TEST(RxemuProgram, StopsByItselfAfterTheDuration) {
  Child rxemu({RXEMU_PATH, "--listen", "127.0.0.1:0", "--duration", "0.3"});
  ASSERT_TRUE(rxemu.Started());
  // No signal is sent, so an exit code of 0 here means that the program ended by its own timer.
  EXPECT_EQ(rxemu.Finish(), 0);
  EXPECT_NE(rxemu.Output().find("duration reached"), std::string::npos) << rxemu.Output();
}

}  // namespace
