// Reading an INF file from disk for the setup services, with the calling thread's last INF error.
#pragma once

#include "setup/inf_file.h"

#include <winplat/setup.h>

#include <memory>
#include <string>

namespace winplat::setup {

// Resolves `path` (relative: against logical disk 0, else the working
// directory), reads and parses it. SETUP_OK with `inf` and `full_path` set;
// SETUP_ERR_INF_NOT_FOUND or SETUP_ERR_INF_MALFORMED with the thread's last
// INF error set to "FILE:LINE: ..." / "FILE: ...".
RETERR LoadInf(const std::string& path, std::shared_ptr<const InfFile>& inf, std::string& full_path);

// The calling thread's last INF error text (what SetupLastInfError returns).
void SetLastInfError(std::string text);

// Copies `text` and a terminator into a buffer of `size` bytes; false (and
// an empty buffer when size > 0) if it does not fit.
bool CopyText(const std::string& text, char* buffer, std::size_t size);

}  // namespace winplat::setup
