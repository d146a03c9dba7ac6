// Reading and writing the REGEDIT4 text of the registry file.
#pragma once

#include "registry/reg_tree.h"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace winplat {

// One change that a REGEDIT4 text asks for, in the order written.
struct RegTextOp {
  enum class Kind { EnsureKey, DeleteKey, SetValue, DeleteValue };
  Kind kind = Kind::EnsureKey;
  std::vector<std::string> path;  // root's canonical name first
  RegValue value;                 // SetValue; DeleteValue uses the name only
};

struct RegTextError {
  std::size_t line = 0;  // 1-based
  std::string message;
};

// Parses the whole text. The first line must be "REGEDIT4"; then blank
// lines, comments (';'), sections "[ROOT\\key\\...]" or "[-ROOT\\key]", and
// value lines: @ or "name" = "text" | dword:hhhhhhhh | hex:bb,... |
// hex(t):bb,... | - . Hex lists continue over lines ending in a backslash.
// Nothing is applied here, so a text with a fault changes nothing.
std::optional<RegTextError> ParseRegistryText(std::string_view text, std::vector<RegTextOp>& ops);

// Applies parsed changes to a tree whose subkeys are the roots.
void ApplyRegistryText(RegKey& tree, const std::vector<RegTextOp>& ops);

// The REGEDIT4 text of the whole tree (subkeys are the roots).
std::string FormatRegistry(const RegKey& tree);

// The REGEDIT4 text of `key` and everything below it; `full_path` is the
// key's path from its root ("HKEY_LOCAL_MACHINE\\System").
std::string FormatRegistryKey(const RegKey& key, const std::string& full_path);

}  // namespace winplat
