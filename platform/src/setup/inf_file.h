// An INF file in memory: its sections and lines after quoting, comments, continuation and %name% substitution.
#pragma once

#include <cstddef>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace winplat::setup {

// One line of a section. `fields` are the comma-separated parts of the value
// with quotes removed and strings substituted; `key` is empty for a line
// without "=".
struct InfLine {
  std::size_t line = 0;  // 1-based line of the file where the line starts
  bool has_key = false;
  std::string key;
  std::vector<std::string> fields;

  // The fields joined by "," (the value as a key read returns it).
  std::string Value() const;
  // Field `index`, or empty when the line has fewer.
  const std::string& Field(std::size_t index) const;
};

struct InfSection {
  std::string name;  // as first written
  std::vector<InfLine> lines;
};

struct InfError {
  std::size_t line = 0;
  std::string message;
};

class InfFile {
 public:
  // Parses the text; false with `error` set for a malformed one (`out` is
  // then left empty).
  static bool Parse(std::string_view text, InfFile& out, InfError& error);

  // The section of that name (any case), or null.
  const InfSection* Section(std::string_view name) const;
  // The first line of `section` with key `key` (any case), or null.
  const InfLine* Key(std::string_view section, std::string_view key) const;
  const std::vector<InfSection>& Sections() const { return m_sections; }

 private:
  std::vector<InfSection> m_sections;
  std::map<std::string, std::size_t> m_index;  // lower-case name -> section
};

// ASCII lower case, for names compared without case.
std::string LowerName(std::string_view name);

}  // namespace winplat::setup
