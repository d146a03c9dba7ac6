// Tests of FileBesideProgram: the path of a file of ours in the running program's directory, and the buffer it must fit.
#include "config/beside_program.h"

#include <winplat/module.h>

#include <gtest/gtest.h>

#include <string>

using namespace recvdev;

namespace {

std::string ProgramDirectory() {
  char program[4096] = {};
  const DWORD length = GetModuleFileNameA(nullptr, program, sizeof program);
  std::string path(program, length);
  return path.substr(0, path.find_last_of('/') + 1);
}

TEST(BesideProgramTest, PathsFitTheirBufferOrAreEmpty) {
  const std::string directory = ProgramDirectory();
  ASSERT_FALSE(directory.empty());
  const std::string log = directory + "recvdev.log";
  // Longer than the program's own name, so that the result is what must fit.
  const std::string long_base = "a-base-name-longer-than-the-program-itself";
  const std::string long_log = directory + long_base + ".log";
  const DWORD fits = static_cast<DWORD>(long_log.size() + 1);
  struct Case {
    const char* what;
    std::string base;
    const char* extension;
    DWORD buffer;
    std::string expected;
  } cases[] = {
      {"the log", "recvdev", ".log", 4096, log},
      {"the init file", "recvdev", ".bin", 4096, directory + "recvdev.bin"},
      {"exactly fits with its terminator", long_base, ".log", fits, long_log},
      {"one byte short", long_base, ".log", fits - 1, ""},
      {"the program's own path does not fit", "recvdev", ".log", static_cast<DWORD>(directory.size()), ""},
      {"no base name", "", ".log", 4096, ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FileBesideProgram(c.base, c.extension, c.buffer), c.expected) << c.what;
  }
}

}  // namespace
