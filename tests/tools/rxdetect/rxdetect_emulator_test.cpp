// rxdetect against the rxemu program over RFC 2217 in real time: the receiver found, and another maker's device refused.
#include <winplat/registry.h>

#include "scratch_registry.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace {

// rxemu as a child process, serving on a loopback port it picks itself.
class Emulator {
 public:
  explicit Emulator(const std::vector<std::string>& extra) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return;
    std::vector<std::string> args = {RXEMU_PATH, "--listen", "127.0.0.1:0", "--duration", "60"};
    args.insert(args.end(), extra.begin(), extra.end());
    m_pid = ::fork();
    if (m_pid == 0) {
      ::dup2(fds[1], STDOUT_FILENO);
      std::vector<char*> argv;
      for (std::string& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      ::execv(argv[0], argv.data());
      ::_exit(127);
    }
    ::close(fds[1]);
    m_out = ::fdopen(fds[0], "r");
  }
  ~Emulator() {
    if (m_pid > 0) {
      ::kill(m_pid, SIGKILL);
      ::waitpid(m_pid, nullptr, 0);
    }
    if (m_out != nullptr) std::fclose(m_out);
  }
  Emulator(const Emulator&) = delete;
  Emulator& operator=(const Emulator&) = delete;

  // The TCP port from its "listening on 127.0.0.1:PORT" line; 0 if none came.
  int Port() {
    char line[512];
    while (m_out != nullptr && std::fgets(line, sizeof line, m_out) != nullptr) {
      const std::string text = line;
      const auto at = text.find("listening on 127.0.0.1:");
      if (at != std::string::npos) return std::atoi(text.c_str() + at + 23);
    }
    return 0;
  }

 private:
  pid_t m_pid = -1;
  FILE* m_out = nullptr;
};

struct Result {
  int exit_code = -1;
  std::string out;
};

Result RunRxdetect(const std::string& args) {
  Result r;
  FILE* pipe = popen((std::string(RXDETECT_PATH) + " " + args + " 2>/dev/null </dev/null").c_str(), "r");
  if (pipe == nullptr) return r;
  char buffer[4096];
  std::size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) r.out.append(buffer, n);
  const int status = pclose(pipe);
  r.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return r;
}

class RxdetectEmulatorTest : public ::testing::Test {
 protected:
  void MapPort(const std::string& com_name, const std::string& target) { m_scratch.Map(com_name, target); }

  recvdev_test::ScratchRegistry m_scratch;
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
    Emulator emulator(c.emulator_args);
    const int port = emulator.Port();
    ASSERT_GT(port, 0) << "rxemu did not say where it listens";
    MapPort("COM205", "rfc2217://127.0.0.1:" + std::to_string(port));
    const Result r = RunRxdetect("COM205");
    EXPECT_EQ(r.exit_code, c.exit_code) << r.out;
    EXPECT_NE(r.out.find(c.code_line), std::string::npos) << r.out;
  }
}

}  // namespace
