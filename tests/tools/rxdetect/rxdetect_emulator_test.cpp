// rxdetect against the rxemu program over RFC 2217 in real time: the receiver found, and another maker's device refused.
#include <winplat/registry.h>

#include "child_process.h"
#include "program_run.h"
#include "scratch_registry.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace {

class RxdetectEmulatorTest : public ::testing::Test {
 protected:
  void MapPort(const std::string& com_name, const std::string& target) { m_scratch.Map(com_name, target); }

  recvdev_test::ScratchRegistry m_scratch;
  recvdev_test::TempDir m_temp;  // the program's standard error
  const std::filesystem::path m_dir = m_scratch.Dir();
  const std::string m_registry = (m_dir / "registry.reg").string();
};

TEST_F(RxdetectEmulatorTest, FindsTheReceiverAndRefusesAnotherMaker) {
  struct Case {
    std::vector<std::string> emulator_args;
    int exit_code;
    std::string code_line;
  };
  const Case cases[] = {
      {{"--serial", "DEADBEEF"}, 0, "serial number: 3735928559 (0xDEADBEEF)\ncode: 0x00000000\n"},
      {{"--fault", "other-maker"}, 1, "code: 0x20000008\n"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {RXEMU_PATH, "--listen", "127.0.0.1:0", "--duration", "60"};
    args.insert(args.end(), c.emulator_args.begin(), c.emulator_args.end());
    recvdev_test::Child emulator(args);
    ASSERT_TRUE(emulator.Started());
    const unsigned port = recvdev_test::StartRxemu(emulator);
    ASSERT_GT(port, 0u) << "rxemu did not say where it listens";
    MapPort("COM205", "rfc2217://127.0.0.1:" + std::to_string(port));
    const recvdev_test::ProgramResult r = recvdev_test::RunProgram(std::string(RXDETECT_PATH) + " COM205", m_temp);
    EXPECT_EQ(r.exit_code, c.exit_code) << r.out;
    EXPECT_NE(r.out.find(c.code_line), std::string::npos) << r.out;
  }
}

}  // namespace
