// libFuzzer target: the INF parser. Checks what must hold for any input, not only that it does not crash.
#include "setup/inf_file.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

using winplat::setup::InfError;
using winplat::setup::InfFile;

namespace {

// Parses each input once and checks the outcome against rules that hold for any text: a refusal
// names a line and a reason and leaves no sections, and accepted sections and keys can be found
// again by name. Text without a carriage return is then parsed again with CR LF line ends and must
// give the same result. A broken rule ends in abort, which libFuzzer records as a crash.
[[noreturn]] void Fault(const char* what) {
  std::fprintf(stderr, "inf_parse: %s\n", what);
  std::abort();
}

// Two refusals are equal when line and message agree; sections are compared only when both parses
// succeeded.
bool SameParse(bool ok_a, const InfFile& a, const InfError& ea, bool ok_b, const InfFile& b, const InfError& eb) {
  if (ok_a != ok_b) return false;
  if (!ok_a) return ea.line == eb.line && ea.message == eb.message;
  if (a.Sections().size() != b.Sections().size()) return false;
  for (std::size_t s = 0; s < a.Sections().size(); ++s) {
    const auto& la = a.Sections()[s].lines;
    const auto& lb = b.Sections()[s].lines;
    if (a.Sections()[s].name != b.Sections()[s].name || la.size() != lb.size()) return false;
    for (std::size_t i = 0; i < la.size(); ++i) {
      if (la[i].line != lb[i].line || la[i].key != lb[i].key || la[i].fields != lb[i].fields) return false;
    }
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  // The last line needs no newline, so "a\nb" has one newline but two lines, and empty text counts
  // as one.
  const std::size_t physical_lines = static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')) + 1;
  InfFile inf;
  InfError error;
  const bool ok = InfFile::Parse(text, inf, error);
  if (!ok) {
    if (error.line < 1 || error.line > physical_lines) Fault("error line outside the file");
    if (error.message.empty()) Fault("error without a message");
    if (!inf.Sections().empty()) Fault("a refused file left sections behind");
  }
  for (const auto& section : inf.Sections()) {
    if (section.name.empty()) Fault("empty section name accepted");
    // Comparing addresses also rules out two sections whose names differ only in case, as one
    // lookup cannot return both.
    if (inf.Section(winplat::setup::LowerName(section.name)) != &section) Fault("section not found by its name");
    std::size_t previous = 0;
    for (const auto& line : section.lines) {
      if (line.line < 1 || line.line > physical_lines) Fault("line number outside the file");
      // Equal numbers pass; only a step backwards is a fault.
      if (line.line < previous) Fault("lines of a section out of order");
      previous = line.line;
      if (line.has_key && line.key.empty()) Fault("empty key accepted");
      if (line.has_key && inf.Key(section.name, line.key) == nullptr) Fault("key not found by its name");
    }
  }
  // Line ends in CR LF read exactly as LF.
  if (text.find('\r') == std::string::npos) {
    std::string crlf;
    // Input that already holds a carriage return is left out, because its "\r\n" would become
    // "\r\r\n" here.
    for (char c : text) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
    InfFile other;
    InfError other_error;
    const bool other_ok = InfFile::Parse(crlf, other, other_error);
    if (!SameParse(ok, inf, error, other_ok, other, other_error)) Fault("CR LF parses differently from LF");
  }
  return 0;
}
