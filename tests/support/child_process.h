// A child process with its output on a pipe, and rxemu started as one, for the real-time tests.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

extern char** environ;

namespace recvdev_test {

// A child process with its standard output on a pipe.
class Child {
 public:
  explicit Child(const std::vector<std::string>& argv) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDERR_FILENO);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    if (posix_spawn(&m_pid, args[0], &actions, nullptr, args.data(), environ) != 0) m_pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    m_out = ::fdopen(fds[0], "r");
  }
  ~Child() {
    if (m_pid > 0) {
      ::kill(m_pid, SIGKILL);
      ::waitpid(m_pid, nullptr, 0);
    }
    if (m_out) std::fclose(m_out);
  }
  bool Started() const { return m_pid > 0 && m_out; }
  // The next line of output, without its newline; false at the end.
  bool ReadLine(std::string& line) {
    char buffer[1024];
    if (!std::fgets(buffer, sizeof buffer, m_out)) return false;
    line = buffer;
    if (!line.empty() && line.back() == '\n') line.pop_back();
    m_all += line + "\n";
    return true;
  }
  // Reads the rest and waits for the exit; the exit code, or -1.
  int Finish() {
    std::string line;
    while (ReadLine(line)) {
    }
    int status = 0;
    ::waitpid(m_pid, &status, 0);
    m_pid = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  void Signal(int sig) const { ::kill(m_pid, sig); }
  const std::string& Output() const { return m_all; }

 private:
  pid_t m_pid = -1;
  FILE* m_out = nullptr;
  std::string m_all;
};

// Starts rxemu on a free loopback port; returns the port, 0 on failure.
inline unsigned StartRxemu(Child& rxemu) {
  std::string line;
  while (rxemu.ReadLine(line)) {
    const auto at = line.find("listening on 127.0.0.1:");
    if (at != std::string::npos) return static_cast<unsigned>(std::atoi(line.c_str() + at + 23));
  }
  return 0;
}

}  // namespace recvdev_test
