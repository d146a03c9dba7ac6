// Where rxsetup finds the receiver's INF when none is named: receiver.inf beside the program.
#include "setup_commands.h"

#include <winplat/module.h>

#include <string>

namespace rxsetup {

std::string DefaultInfPath() {
  char program[4096] = {};
  const DWORD length = GetModuleFileNameA(nullptr, program, sizeof program);
  std::string path(program, length < sizeof program ? length : 0);
  const std::size_t slash = path.rfind('/');
  return (slash == std::string::npos ? std::string(".") : path.substr(0, slash)) + "/receiver.inf";
}

}  // namespace rxsetup
