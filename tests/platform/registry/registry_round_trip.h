// The registry text's round-trip property, shared by the fuzz target and its replay test.
#pragma once

#include "registry/reg_text.h"

#include <string>
#include <string_view>
#include <vector>

// Whatever text parses, the registry's own rendering of it parses again and
// renders to the same text; a text that does not parse names a line inside
// it. Returns an empty string when that holds, else what went wrong.
inline std::string CheckRegistryRoundTrip(std::string_view text) {
  std::vector<winplat::RegTextOp> ops;
  if (auto error = winplat::ParseRegistryText(text, ops)) {
    std::size_t lines = 1;
    for (char c : text) lines += c == '\n' ? 1 : 0;
    if (error->line < 1 || error->line > lines) return "error line " + std::to_string(error->line) + " outside the text";
    return {};
  }
  winplat::RegKey first;
  winplat::ApplyRegistryText(first, ops);
  const std::string rendered = winplat::FormatRegistry(first);
  if (auto error = winplat::ParseRegistryText(rendered, ops)) {
    return "rendering does not parse at line " + std::to_string(error->line) + ": " + error->message + "\n" + rendered;
  }
  winplat::RegKey second;
  winplat::ApplyRegistryText(second, ops);
  const std::string again = winplat::FormatRegistry(second);
  if (again != rendered) return "rendering changed on the second trip:\n" + rendered + "\n---\n" + again;
  return {};
}
