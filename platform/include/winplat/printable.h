// Outside text made safe to print in one line of an error or log message.
#pragma once

#include <string>
#include <string_view>

namespace winplat {

// Printable ASCII stays as it is, a backslash becomes "\\" and every other
// byte (control characters, line breaks, bytes above 0x7E) "\xHH": a file
// name, a registry line or a description cannot break a message's line or
// send the terminal control sequences.
std::string Printable(std::string_view text);

}  // namespace winplat
