// rxdetect run as a program: --help, bad command lines, the code and text of a failure, and a port held in another process.
#include "program_run.h"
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

using Result = recvdev_test::ProgramResult;

class RxdetectTest : public ::testing::Test {
 protected:
  void MapPort(const std::string& com_name, const std::string& target) { m_scratch.Map(com_name, target); }

  // Runs the program with `args` (quoted by the caller), the scratch registry in its environment.
  Result Run(const std::string& args) { return recvdev_test::RunProgram(std::string(RXDETECT_PATH) + " " + args, m_temp); }

  recvdev_test::ScratchRegistry m_scratch;
  recvdev_test::TempDir m_temp;  // the programs' standard error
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
            "port: loopback:nobody (in-process device model)\n"
            "code: 0x2000000C\n"
            "text: The specified port is currently disabled, has a resource conflict, or does not exist.  Please "
            "verify that the port settings are correct, or contact your PC manufacturer for assistance.\n");
  // A system code from the open is shown as a general error.
  const Result other = Run("--registry '" + m_registry + "' COM202");
  EXPECT_EQ(other.exit_code, 1) << other.err;
  EXPECT_EQ(other.out,
            "COM202: receiver not detected\n"
            "port: the port map's value for COM202 (HKEY_LOCAL_MACHINE\\Software\\Recvdev\\Ports), "
            "'nothing:that-names-a-port', names no serial port; it takes /dev/PATH (a local tty), "
            "rfc2217://HOST:PORT (a network serial server) or loopback:NAME (an in-process device model)\n"
            "code: 0x000000A1\ntext: General error #161\n");
}

TEST_F(RxdetectTest, WhatStandsBehindThePortIsNamedAndOutsideTextEscaped) {
  struct Case {
    const char* com;
    std::string value;  // empty: no port map value
    std::string port_line;
  };
  const Case cases[] = {
      {"COM206", "", "port: /dev/ttyS205 (local tty, the default: the port map has no COM206)\n"},
      {"COM207", "/dev/ttyUSB9", "port: /dev/ttyUSB9 (local tty)\n"},
      {"COM208", "rfc2217://127.0.0.1:1", "port: rfc2217://127.0.0.1:1 (network serial server)\n"},
      {"COM209", "bad\x1b[2Jvalue\n", "port: the port map's value for COM209"},
  };
  for (const Case& c : cases) {
    if (!c.value.empty()) MapPort(c.com, c.value);
    const Result r = Run(c.com);
    EXPECT_EQ(r.exit_code, 1) << r.out;
    EXPECT_NE(r.out.find("\n" + c.port_line), std::string::npos) << r.out;
  }
  // The control bytes of a bad value are shown, not sent to the terminal.
  const Result bad = Run("COM209");
  EXPECT_NE(bad.out.find("'bad\\x1b[2Jvalue\\x0a'"), std::string::npos) << bad.out;
  EXPECT_EQ(bad.out.find('\x1b'), std::string::npos);

  // A registry file that cannot be read: its file, line and reason.
  std::ofstream(m_registry) << "REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\Software]\n\"x\"=bogus:1\n";
  const Result unreadable = Run("COM206");
  EXPECT_EQ(unreadable.exit_code, 1);
  const std::string reason = m_registry + ":4: unrecognised value data";
  EXPECT_NE(unreadable.out.find("port: the registry file cannot be read: " + reason + "\n"), std::string::npos)
      << unreadable.out;
  EXPECT_EQ(unreadable.err, "rxdetect: the registry file cannot be read: " + reason + "\n");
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
  EXPECT_EQ(held.out,
            "com203: receiver detected\n"
            "port: loopback:nobody (in-process device model)\n"
            "serial number: not read (a running device context holds the port)\n"
            "code: 0x00000000\n");
  // Let go: now the port is probed, and fails.
  EXPECT_EQ(Run("COM203").exit_code, 1);
}

}  // namespace
