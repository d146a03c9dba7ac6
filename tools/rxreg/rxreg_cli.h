// rxreg's commands over the registry file.
#pragma once

#include <iosfwd>
#include <string>
#include <vector>

// Exit codes.
inline constexpr int kRxregOk = 0;
inline constexpr int kRxregNotFound = 1;  // the key or value does not exist
inline constexpr int kRxregFailed = 2;    // bad usage, unreadable file, I/O error

// Runs one rxreg command line (without the program name). Output goes to
// `out`, the one-line reason for a failure to `err`; `in` is read by
// "import -". Returns one of the exit codes above.
int RunRxreg(const std::vector<std::string>& args, std::istream& in, std::ostream& out, std::ostream& err);
