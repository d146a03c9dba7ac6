// The 16-bit comm open and close: which COM names count as ports, held ports, network map entries, port ids.
#include "comm_test_support.h"
#include "peer.h"

#include <chrono>

namespace comm_test {
namespace {

// A loopback TCP port where nothing listens: connections to it are refused.
int RefusingPort() {
  const int s = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(s, reinterpret_cast<sockaddr*>(&address), sizeof(address));
  socklen_t length = sizeof(address);
  ::getsockname(s, reinterpret_cast<sockaddr*>(&address), &length);
  ::close(s);
  return ntohs(address.sin_port);
}

TEST(OpenComm, ResultsByWhatStandsBehindTheName) {
  ScratchRegistry registry;
  registry.Map("COM1", "loopback:present");
  registry.Map("COM2", "loopback:absent");
  registry.Map("COM3", "/nonexistent/ttyUSB7");
  registry.Map("COM4", "ttyUSB0");
  registry.Map("COM5", "rfc2217://127.0.0.1:" + std::to_string(RefusingPort()));
  auto device = std::make_shared<ScriptDevice>();
  winplat::ScopedLoopbackDevice registration("present", device);
  struct Case {
    const char* name;
    UINT in_queue;
    UINT out_queue;
    int expected;  // 0: a port id (0 or more)
  };
  const Case cases[] = {
      {"COM1", 128, 128, 0},
      {"com1", 1, 65535, 0},
      {"\\\\.\\COM1", 4096, 4096, 0},
      {"COM5", 128, 128, 0},          // a network server that refuses still counts
      {"COM2", 128, 128, IE_BADID},   // no model of that name
      {"COM3", 128, 128, IE_BADID},   // no such tty
      {"LPT1", 128, 128, IE_BADID},
      {"COM0", 128, 128, IE_BADID},
      {"", 128, 128, IE_BADID},
      {nullptr, 128, 128, IE_BADID},
      {"COM4", 128, 128, IE_DEFAULT},  // the map's value names no device
      {"COM1", 0, 128, IE_MEMORY},
      {"COM1", 128, 0, IE_MEMORY},
      {"COM1", 65536, 128, IE_MEMORY},
  };
  for (const Case& c : cases) {
    const char* shown = c.name != nullptr ? c.name : "(null)";
    const auto started = std::chrono::steady_clock::now();
    const int id = OpenComm(c.name, c.in_queue, c.out_queue);
    const auto took = std::chrono::steady_clock::now() - started;
    if (c.expected == 0) {
      EXPECT_GE(id, 0) << shown;
      EXPECT_EQ(CloseComm(id), 0) << shown;
    } else {
      EXPECT_EQ(id, c.expected) << shown;
    }
    // No open waits on a device: a generous limit, far below a connect time-out.
    EXPECT_LT(took, std::chrono::seconds(2)) << shown;
  }
  EXPECT_EQ(device->Opens(), 3);
  EXPECT_EQ(device->Closes(), 3);
}

TEST(OpenComm, AHeldPortIsAlreadyOpenAndFreeAgainAfterClose) {
  ScratchRegistry registry;
  registry.Map("COM1", "loopback:held");
  registry.Map("COM2", "rfc2217://127.0.0.1:" + std::to_string(RefusingPort()));
  auto device = std::make_shared<ScriptDevice>();
  winplat::ScopedLoopbackDevice registration("held", device);

  // Another part of this program (a device context) holds the port.
  Handle context_port(OpenPort("COM1"));
  ASSERT_TRUE(context_port.Valid()) << GetLastError();
  EXPECT_EQ(OpenComm("COM1", 128, 128), IE_OPEN);
  context_port.Reset();

  // Our own open holds it too, under any spelling of the name.
  const int first = OpenComm("COM1", 128, 128);
  ASSERT_GE(first, 0);
  EXPECT_EQ(OpenComm("com1", 128, 128), IE_OPEN);
  Handle refused(OpenPort("COM1"));
  EXPECT_FALSE(refused.Valid());
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  const int network = OpenComm("COM2", 128, 128);
  ASSERT_GE(network, 0);
  EXPECT_NE(network, first);
  EXPECT_EQ(OpenComm("COM2", 128, 128), IE_OPEN);

  EXPECT_EQ(CloseComm(first), 0);
  EXPECT_EQ(CloseComm(first), IE_NOPEN);
  EXPECT_EQ(CloseComm(network), 0);
  EXPECT_EQ(CloseComm(-1), IE_NOPEN);
  EXPECT_EQ(CloseComm(100000), IE_NOPEN);
  const int again = OpenComm("COM1", 128, 128);
  EXPECT_GE(again, 0);
  EXPECT_EQ(CloseComm(again), 0);
  const int network_again = OpenComm("COM2", 128, 128);
  EXPECT_GE(network_again, 0);
  EXPECT_EQ(CloseComm(network_again), 0);
}

// A network port that another program holds is already open here, and
// free once that program is gone.
TEST(OpenComm, ANetworkPortHeldByAnotherProcessIsAlreadyOpen) {
  ScratchRegistry registry;
  // The peer's CreateFileA connects, so it needs a server that accepts.
  int listener = -1;
  sockaddr_in address{};
  ListenOnLoopback(listener, address);
  if (HasFatalFailure()) return;
  registry.Map("COM8", "rfc2217://127.0.0.1:" + std::to_string(ntohs(address.sin_port)));

  winplat_test::Peer holder({"hold-port", "COM8"});
  ASSERT_EQ(holder.FirstLine(), "ready 0");
  EXPECT_EQ(OpenComm("COM8", 128, 128), IE_OPEN);
  holder.Kill();
  const int id = OpenComm("COM8", 128, 128);
  EXPECT_GE(id, 0);
  EXPECT_EQ(CloseComm(id), 0);
  ::close(listener);
}

}  // namespace
}  // namespace comm_test
