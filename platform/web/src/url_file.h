// The page's URL kept in a file only the user can read, for the user's other tools.
#pragma once

#include <string>

namespace winplat::web {

// Writes `url` to <dir>/web-<pid>.url (mode 0600; the directory 0700),
// where <dir> is $XDG_RUNTIME_DIR/recvdev, else the user's cache directory's
// recvdev. The path, or empty (with `error`) when it cannot. The file goes
// at the process's normal exit too.
std::string WriteUrlFile(const std::string& url, std::string& error);
void RemoveUrlFile(const std::string& path);

}  // namespace winplat::web
