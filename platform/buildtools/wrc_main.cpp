// wrc: compiles a resource script into a C++ source that registers its resources.
#include "resource_script.h"

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

namespace {

// Runs one script through CompileScript and GenerateSource as a build step. The script is read
// whole and compiled in memory, and nothing is written until that succeeds. The exit status is 0
// for success or help, 2 for wrong arguments and 1 for a read, compile or write failure.
constexpr const char* kUsage =
    "usage: wrc <script.wrc> <output.cpp>\n"
    "Compiles a resource script (strings, dialogs, menus, icons, bitmaps) into a C++ source\n"
    "that registers the resources with the module it is linked into.\n";

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
    std::cout << kUsage;
    return 0;
  }
  if (argc != 3) {
    std::cerr << "wrc: expected an input script and an output file (see --help)\n";
    return 2;
  }
  const std::string input = argv[1];
  const std::string output = argv[2];
  std::ifstream in(input, std::ios::binary);
  if (!in) {
    std::cerr << "wrc: cannot read " << input << ": " << std::strerror(errno) << "\n";
    return 1;
  }
  std::ostringstream text;
  // An empty file sets failbit on text, but str() still returns an empty string, which compiles to
  // zero resources.
  text << in.rdbuf();
  const winplat::rc::CompileResult result = winplat::rc::CompileScript(text.str());
  if (!result.ok) {
    std::cerr << input << ":" << result.error_line << ": error: " << result.error << "\n";
    return 1;
  }
  // Written beside the target and renamed, so a failed run never leaves a
  // half-written source for the build to pick up.
  const std::string temporary = output + ".tmp";
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    // Keeps the directory out of the generated header: res/app.wrc is recorded as app.wrc.
    const std::size_t slash = input.find_last_of('/');
    out << winplat::rc::GenerateSource(result.resources, slash == std::string::npos ? input : input.substr(slash + 1));
    // A failed open is caught here too, because the stream's error state persists through the
    // insertion.
    if (!out.flush()) {
      std::cerr << "wrc: cannot write " << temporary << "\n";
      std::remove(temporary.c_str());
      return 1;
    }
  }
  // The inner block has already closed the stream, so the rename moves a finished file.
  if (std::rename(temporary.c_str(), output.c_str()) != 0) {
    std::cerr << "wrc: cannot write " << output << ": " << std::strerror(errno) << "\n";
    std::remove(temporary.c_str());
    return 1;
  }
  return 0;
}
