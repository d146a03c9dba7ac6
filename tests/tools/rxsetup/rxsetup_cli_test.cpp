// rxsetup as a program: --help everywhere, one-line usage errors with exit code 2, a missing device
// with exit code 1.
#include "program_run.h"
#include "scratch_registry.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

namespace {

class RxsetupProgram : public ::testing::Test {
 protected:
  recvdev_test::ProgramResult RunTool(const std::string& args) {
    return recvdev_test::RunProgram(std::string(RXSETUP_PATH) + " " + args, m_temp);
  }
  recvdev_test::ScratchRegistry m_registry;
  recvdev_test::TempDir m_temp;
};

TEST_F(RxsetupProgram, HelpComesFirstWhateverFollows) {
  for (const char* args : {"--help", "install --help", "list --json --help", "remove --help", "-h"}) {
    const recvdev_test::ProgramResult r = RunTool(args);
    EXPECT_EQ(r.exit_code, 0) << args;
    EXPECT_EQ(r.out.rfind("usage: rxsetup [--registry FILE] COMMAND [ARGS]\n", 0), 0u) << args;
    EXPECT_NE(r.out.find("exit codes:"), std::string::npos);
  }
}

TEST_F(RxsetupProgram, BadCommandLinesGiveOneLineAndExitCode2) {
  struct Case {
    const char* args;
    const char* line;
  };
  const Case cases[] = {
      {"", "rxsetup: no command given (see --help)\n"},
      {"frobnicate", "rxsetup: unknown command 'frobnicate' (see --help)\n"},
      {"install extra", "rxsetup: install takes no arguments (see --help)\n"},
      {"remove", "rxsetup: remove needs one DEVICE (see --help)\n"},
      {"properties A B", "rxsetup: properties needs one DEVICE (see --help)\n"},
      {"install --json", "rxsetup: --json is for list (see --help)\n"},
      {"list --inf x.inf", "rxsetup: --inf is for install and enumerate (see --help)\n"},
      {"install --inf", "rxsetup: --inf needs a file (see --help)\n"},
      {"list --web", "rxsetup: --web is for install and properties (see --help)\n"},
      {"properties X --web=10.0.0.1:80", nullptr},
      {"list --bogus", "rxsetup: unknown option '--bogus' (see --help)\n"},
  };
  for (const Case& c : cases) {
    const recvdev_test::ProgramResult r = RunTool(c.args);
    EXPECT_EQ(r.exit_code, 2) << c.args;
    if (c.line != nullptr) {
      EXPECT_EQ(r.err, c.line) << c.args;
    }
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << c.args << ": " << r.err;
    EXPECT_TRUE(r.out.empty()) << c.args;
  }
}

TEST_F(RxsetupProgram, ADeviceThatIsNotInstalledIsExitCode1) {
  for (const char* args : {"remove Wireless\\\\0007", "properties Root\\\\Wireless\\\\0000"}) {
    const recvdev_test::ProgramResult r = RunTool(args);
    EXPECT_EQ(r.exit_code, 1) << args;
    EXPECT_NE(r.err.find("rxsetup: no installed Wireless device "), std::string::npos) << r.err;
  }
  const recvdev_test::ProgramResult list = RunTool("list");
  EXPECT_EQ(list.exit_code, 0);
  EXPECT_EQ(list.out, "no Wireless device is installed\n");
  const recvdev_test::ProgramResult json = RunTool("list --json");
  EXPECT_EQ(json.out, "[]\n");
}

}  // namespace
