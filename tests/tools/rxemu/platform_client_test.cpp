// The rxemu program through the platform's own RFC 2217 client: a COM port mapped to rfc2217://127.0.0.1:PORT, in real time.
#include "scratch_registry.h"

#include <gtest/gtest.h>

#include <winplat/base.h>
#include <winplat/comm.h>
#include <winplat/file.h>
#include <winplat/registry.h>
#include <winplat/time.h>

#include <filesystem>
#include <string>
#include <vector>

#include "child_process.h"
#include "link/receiver_protocol.h"

using namespace recvdev;

namespace {

namespace rp = receiver_protocol;

std::vector<BYTE> Exchange(HANDLE port, const rp::Frame& command) {
  DWORD done = 0;
  WriteFile(port, command.data(), 6, &done, nullptr);
  std::vector<BYTE> answer(6);
  DWORD got = 0;
  ReadFile(port, answer.data(), 6, &got, nullptr);
  answer.resize(got);
  return answer;
}

TEST(RxemuPlatformClient, LinkFramesModemLinesAndResetTrain) {
  rxemu_test::Child rxemu({RXEMU_PATH, "--listen", "127.0.0.1:0", "--duration", "30"});
  ASSERT_TRUE(rxemu.Started());
  const unsigned tcp_port = rxemu_test::StartRxemu(rxemu);
  ASSERT_NE(tcp_port, 0u) << rxemu.Output();
  recvdev_test::ScratchRegistry registry;
  registry.Map("COM233", "rfc2217://127.0.0.1:" + std::to_string(tcp_port));

  HANDLE port = CreateFileA("COM233", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(port, INVALID_HANDLE_VALUE) << GetLastError();
  DCB dcb{};
  dcb.DCBlength = sizeof dcb;
  ASSERT_TRUE(BuildCommDCBA("baud=19200 parity=N data=8 stop=1", &dcb));
  dcb.fBinary = 1;
  dcb.fOutxCtsFlow = 1;
  ASSERT_TRUE(SetCommState(port, &dcb));
  COMMTIMEOUTS timeouts{0, 0, 1000, 0, 0};
  ASSERT_TRUE(SetCommTimeouts(port, &timeouts));

  EXPECT_EQ(Exchange(port, rp::BuildFrame(rp::CmdResetLink)), (std::vector<BYTE>{0x81, 1, 2, 0, 0, 0x85}));
  EXPECT_EQ(Exchange(port, rp::BuildFrame(rp::CmdStatusRequest)), (std::vector<BYTE>{0x88, 0, 0, 0, 0, 0x89}));
  EXPECT_EQ(Exchange(port, rp::EepromWriteCommand(0xFF, 0xFF)), (std::vector<BYTE>{0x8A, 0xFF, 0xFF, 0, 0, 0x89}));

  // The cable check: RLSD follows RTS. Over the network it takes a round trip.
  const auto wait_for = [&](DWORD mask, DWORD want) {
    DWORD status = 0;
    for (int i = 0; i < 100; ++i) {
      GetCommModemStatus(port, &status);
      if ((status & mask) == want) return true;
      Sleep(10);
    }
    return false;
  };
  EXPECT_TRUE(wait_for(MS_CTS_ON, MS_CTS_ON));
  EscapeCommFunction(port, SETRTS);
  EXPECT_TRUE(wait_for(MS_RLSD_ON, MS_RLSD_ON));
  EscapeCommFunction(port, CLRRTS);
  EXPECT_TRUE(wait_for(MS_RLSD_ON, 0));

  for (int i = 0; i < 2500; ++i) {
    EscapeCommFunction(port, SETRTS);
    EscapeCommFunction(port, CLRRTS);
  }
  EXPECT_TRUE(wait_for(MS_CTS_ON, 0));          // in reset: 100 ms after the last edge
  EXPECT_TRUE(wait_for(MS_CTS_ON, MS_CTS_ON));  // back after the reset
  EXPECT_EQ(Exchange(port, rp::BuildFrame(rp::CmdResetLink)).size(), 6u);
  CloseHandle(port);

  rxemu.Signal(SIGTERM);
  EXPECT_EQ(rxemu.Finish(), 0);
  EXPECT_NE(rxemu.Output().find("reset by RTS pulse train"), std::string::npos) << rxemu.Output();
  EXPECT_NE(rxemu.Output().find("ready after reset"), std::string::npos) << rxemu.Output();
}

}  // namespace
