// The link's cable check through the platform's RFC 2217 client: RLSD read at once after RTS changes, against rxemu.
#include "scratch_registry.h"

#include <gtest/gtest.h>

#include <winplat/base.h>
#include <winplat/comm.h>
#include <winplat/registry.h>

#include <cstdlib>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "child_process.h"

namespace {

bool RlsdOn(HANDLE port) {
  DWORD status = 0;
  EXPECT_TRUE(GetCommModemStatus(port, &status)) << GetLastError();
  return (status & MS_RLSD_ON) != 0;
}

// The link raises RTS, waits 2 ms and reads RLSD once; a network port must
// not answer with the carrier as it stood before its own RTS change. The
// reads here come at once, with no wait at all, so that a status that lags a
// round trip behind shows on every check rather than on the odd slow one.
struct CableCase {
  const char* name;
  std::vector<std::string> fault;  // extra rxemu arguments
  bool cable_in;
};

void PrintTo(const CableCase& c, std::ostream* os) { *os << c.name; }

class CableCheckThroughRfc2217 : public testing::TestWithParam<CableCase> {};

TEST_P(CableCheckThroughRfc2217, RlsdReadRightAfterRtsChangesIsTheReceiversAnswer) {
  const CableCase& c = GetParam();
  std::vector<std::string> argv = {RXEMU_PATH, "--listen", "127.0.0.1:0", "--duration", "30"};
  argv.insert(argv.end(), c.fault.begin(), c.fault.end());
  recvdev_test::Child rxemu(argv);
  ASSERT_TRUE(rxemu.Started());
  const unsigned tcp_port = recvdev_test::StartRxemu(rxemu);
  ASSERT_NE(tcp_port, 0u) << rxemu.Output();
  recvdev_test::ScratchRegistry registry;
  registry.Map("COM234", "rfc2217://127.0.0.1:" + std::to_string(tcp_port));

  HANDLE port = CreateFileA("COM234", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(port, INVALID_HANDLE_VALUE) << GetLastError();
  DCB dcb{};
  dcb.DCBlength = sizeof dcb;
  ASSERT_TRUE(BuildCommDCBA("baud=19200 parity=N data=8 stop=1", &dcb));
  dcb.fBinary = 1;
  dcb.fOutxCtsFlow = 1;
  dcb.fDtrControl = DTR_CONTROL_DISABLE;
  dcb.fRtsControl = RTS_CONTROL_DISABLE;
  ASSERT_TRUE(SetCommState(port, &dcb));

  // The cable checks before the writes of an EEPROM programming pass.
  int wrong_high = 0;
  int wrong_low = 0;
  for (int i = 0; i < 200; ++i) {
    ASSERT_TRUE(EscapeCommFunction(port, SETRTS));
    if (RlsdOn(port) != c.cable_in) ++wrong_high;
    ASSERT_TRUE(EscapeCommFunction(port, CLRRTS));
    if (RlsdOn(port)) ++wrong_low;
  }
  EXPECT_EQ(wrong_high, 0) << "of 200 reads with RTS raised";
  EXPECT_EQ(wrong_low, 0) << "of 200 reads with RTS lowered";

  // The first check after a hardware reset comes behind the pulse train's
  // thousands of line changes, which the server is still working through.
  for (int i = 0; i < 2500; ++i) {
    EscapeCommFunction(port, SETRTS);
    EscapeCommFunction(port, CLRRTS);
  }
  ASSERT_TRUE(EscapeCommFunction(port, SETRTS));
  EXPECT_EQ(RlsdOn(port), c.cable_in) << "the check right after a reset pulse train";
  ASSERT_TRUE(EscapeCommFunction(port, CLRRTS));
  EXPECT_FALSE(RlsdOn(port));
  CloseHandle(port);

  rxemu.Signal(SIGTERM);
  EXPECT_EQ(rxemu.Finish(), 0);
}

INSTANTIATE_TEST_SUITE_P(Cable, CableCheckThroughRfc2217,
                         testing::Values(CableCase{"In", {}, true},
                                         CableCase{"Pulled", {"--fault", "cable-pulled@0+60"}, false}),
                         [](const testing::TestParamInfo<CableCase>& info) { return std::string(info.param.name); });

}  // namespace
