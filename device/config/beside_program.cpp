// The path of a file of ours beside the client program.
#include "config/beside_program.h"

#include <winplat/module.h>

#include <vector>

namespace recvdev {

std::string FileBesideProgram(const std::string& base_name, const char* extension, DWORD buffer_size) {
  if (base_name.empty() || buffer_size == 0) return {};
  std::vector<char> program(buffer_size, '\0');
  const DWORD length = GetModuleFileNameA(nullptr, program.data(), buffer_size);
  if (length == 0 || length >= buffer_size) return {};
  std::string directory(program.data(), length);
  const std::size_t separator = directory.find_last_of("/\\");
  directory.resize(separator == std::string::npos ? 0 : separator + 1);
  std::string path = directory + base_name + extension;
  if (path.size() >= buffer_size) return {};
  return path;
}

}  // namespace recvdev
