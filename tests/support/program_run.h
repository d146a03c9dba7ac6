// Runs a program through the shell and collects its exit code, standard output and standard error.
#pragma once

#include "temp_dir.h"

#include <sys/wait.h>

#include <cstdio>
#include <string>

namespace recvdev_test {

struct ProgramResult {
  int exit_code = -1;  // -1: it did not start or did not exit normally
  std::string out;
  std::string err;
};

// `command` is a shell command line (the caller quotes its arguments);
// standard input is empty, standard error goes through a file in `dir`.
inline ProgramResult RunProgram(const std::string& command, const TempDir& dir) {
  const std::string err_path = dir.Path("stderr");
  const std::string line = command + " 2>'" + err_path + "' </dev/null";
  ProgramResult r;
  FILE* pipe = ::popen(line.c_str(), "r");
  if (pipe == nullptr) return r;
  char buffer[4096];
  std::size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) r.out.append(buffer, n);
  const int status = ::pclose(pipe);
  r.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  r.err = ReadAll(err_path);
  return r;
}

}  // namespace recvdev_test
