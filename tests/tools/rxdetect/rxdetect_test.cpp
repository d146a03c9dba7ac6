// rxdetect run as a program: --help, bad command lines, the code and text of a failure, and a port held in another process.
#include "core/module_state.h"

#include <winplat/registry.h>

#include "scratch_registry.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

using namespace recvdev;

namespace {

struct Result {
  int exit_code = -1;
  std::string out;
  std::string err;
};

class RxdetectTest : public ::testing::Test {
 protected:
  void MapPort(const std::string& com_name, const std::string& target) { m_scratch.Map(com_name, target); }

  // Runs the program with `args` (quoted by the caller), the scratch registry in its environment.
  Result Run(const std::string& args) {
    const std::string err_path = (m_dir / "stderr").string();
    const std::string command = std::string(RXDETECT_PATH) + " " + args + " 2>'" + err_path + "' </dev/null";
    Result r;
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return r;
    char buffer[4096];
    std::size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) r.out.append(buffer, n);
    const int status = pclose(pipe);
    r.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    std::ifstream err(err_path);
    std::stringstream text;
    text << err.rdbuf();
    r.err = text.str();
    return r;
  }

  recvdev_test::ScratchRegistry m_scratch;
  const std::filesystem::path m_dir = m_scratch.Dir();
  const std::string m_registry = (m_dir / "registry.reg").string();
};

TEST_F(RxdetectTest, HelpAndBadCommandLines) {
  const Result help = Run("--help");
  EXPECT_EQ(help.exit_code, 0);
  EXPECT_EQ(help.out.rfind("usage: rxdetect", 0), 0u) << help.out;
  EXPECT_NE(help.out.find("exit codes"), std::string::npos);

  struct Case {
    const char* args;
    const char* reason;
  };
  const Case cases[] = {
      {"", "no port given"},
      {"COM1 COM2", "one port at a time"},
      {"--verbose COM1", "unknown option '--verbose'"},
      {"--registry", "--registry needs a file"},
      {"''", "the port name is empty"},
  };
  for (const Case& c : cases) {
    const Result r = Run(c.args);
    EXPECT_EQ(r.exit_code, 2) << c.args;
    EXPECT_EQ(r.out, "") << c.args;
    EXPECT_EQ(r.err.rfind("rxdetect: ", 0), 0u) << r.err;
    EXPECT_NE(r.err.find(c.reason), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << "one line: " << r.err;
  }
}

TEST_F(RxdetectTest, FailurePrintsCodeAndText) {
  MapPort("COM201", "loopback:nobody");  // no model in the program's process
  MapPort("COM202", "nothing:that-names-a-port");
  const Result missing = Run("COM201");
  EXPECT_EQ(missing.exit_code, 1) << missing.err;
  EXPECT_EQ(missing.out,
            "COM201: receiver not detected\n"
            "code: 0x2000000C\n"
            "text: The specified port is currently disabled, has a resource conflict, or does not exist.  Please "
            "verify that the port settings are correct, or contact your PC manufacturer for assistance.\n");
  // A system code from the open is shown as a general error.
  const Result other = Run("--registry '" + m_registry + "' COM202");
  EXPECT_EQ(other.exit_code, 1) << other.err;
  EXPECT_EQ(other.out, "COM202: receiver not detected\ncode: 0x000000A1\ntext: General error #161\n");
}

TEST_F(RxdetectTest, PortHeldInAnotherProcessIsDetected) {
  // This process plays the client whose worker holds COM203; the program
  // must see it through the shared block and not open the port (which
  // would fail: nothing is behind it).
  MapPort("COM203", "loopback:nobody");
  ASSERT_TRUE(module_state::EnsureAttached());
  module_state::Block().SetPortName("COM203");
  const Result held = Run("com203");
  module_state::Block().ClearPortName();
  EXPECT_EQ(held.exit_code, 0) << held.out << held.err;
  EXPECT_EQ(held.out, "com203: receiver detected\ncode: 0x00000000\n");
  // Let go: now the port is probed, and fails.
  EXPECT_EQ(Run("COM203").exit_code, 1);
}

}  // namespace
