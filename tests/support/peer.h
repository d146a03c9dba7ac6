// Starts and ends the winplat_peer helper process (tests/platform/file) for tests that need a second process.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

extern char** environ;

namespace winplat_test {

// The peer's first line, read with a blocking read (no sleeping).
class Peer {
 public:
  explicit Peer(std::vector<std::string> args) {
    int to_child[2];
    int from_child[2];
    if (pipe2(to_child, O_CLOEXEC) != 0 || pipe2(from_child, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, to_child[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, from_child[1], STDOUT_FILENO);
    args.insert(args.begin(), WINPLAT_PEER_PATH);
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    if (posix_spawn(&m_pid, WINPLAT_PEER_PATH, &actions, nullptr, argv.data(), environ) != 0) m_pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    ::close(to_child[0]);
    ::close(from_child[1]);
    m_stdin = to_child[1];
    m_stdout = from_child[0];
    char c;
    while (::read(m_stdout, &c, 1) == 1 && c != '\n') m_first_line += c;
  }

  ~Peer() { Stop(); }

  const std::string& FirstLine() const { return m_first_line; }

  // Closes its input: the peer lets go of its object and exits.
  int Stop() {
    if (m_stdin >= 0) {
      ::close(m_stdin);
      m_stdin = -1;
    }
    return Reap();
  }

  // Ends it with SIGKILL: no clean-up of any kind runs in the peer.
  int Kill() {
    if (m_pid > 0) ::kill(m_pid, SIGKILL);
    return Reap();
  }

 private:
  int Reap() {
    int status = -1;
    if (m_pid > 0) {
      waitpid(m_pid, &status, 0);
      m_pid = -1;
    }
    if (m_stdout >= 0) {
      ::close(m_stdout);
      m_stdout = -1;
    }
    return status;
  }

  pid_t m_pid = -1;
  int m_stdin = -1;
  int m_stdout = -1;
  std::string m_first_line;
};

}  // namespace winplat_test
