// FileBesideProgram: the path of a file of ours in the client program's directory (the log, the packet log, the init file).
#pragma once

#include <winplat/types.h>

#include <string>

namespace recvdev {

// The path buffer of the log and the init file, terminator included.
inline constexpr DWORD kPathBufferSize = 260;

// "<directory of the running program>/<base_name><extension>": the program's
// path is cut after its last separator ('/' or '\', the layer's paths may
// use either). Empty when the program's path or the result does not fit a
// buffer of `buffer_size` bytes with its terminator, or `base_name` is empty.
std::string FileBesideProgram(const std::string& base_name, const char* extension, DWORD buffer_size);

}  // namespace recvdev
