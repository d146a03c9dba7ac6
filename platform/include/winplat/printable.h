// Text for message lines: outside text made safe to print, and the words for a system error code.
#pragma once

#include <string>
#include <string_view>

#include <winplat/types.h>

// Everything declared from here on is exported from libwinplat.so (the rest is hidden).
#pragma GCC visibility push(default)

namespace winplat {

// Printable ASCII stays as it is (backslashes too: key paths are full of
// them) and every other byte (control characters, line breaks, bytes above
// 0x7E) becomes "\xHH": a file name, a registry line or a description cannot
// break a message's line or send the terminal control sequences.
std::string Printable(std::string_view text);

// The system's reason for an error code of this layer, as the C library
// words it ("No such file or directory" for ERROR_FILE_NOT_FOUND), or
// "system error N" for a code without words of its own.
std::string SystemErrorText(DWORD code);

}  // namespace winplat

#pragma GCC visibility pop
