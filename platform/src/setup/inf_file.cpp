// The INF parser: physical lines to logical lines, sections, fields, and %name% substitution.
#include "setup/inf_file.h"

#include <utility>

namespace winplat::setup {

namespace {

constexpr std::string_view kStringsSection = "strings";

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// A logical line: the text with comments removed and continuations joined,
// quotes still in place.
struct RawLine {
  std::size_t line;
  std::string text;
};

// A field before substitution.
struct RawField {
  std::string text;
};

class Parser {
 public:
  explicit Parser(InfError& error) : m_error(error) {}

  bool Fail(std::size_t line, std::string message) {
    m_error.line = line;
    m_error.message = std::move(message);
    return false;
  }

  // Splits the file into logical lines.
  bool Lines(std::string_view text, std::vector<RawLine>& out) {
    if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
    std::size_t number = 0;
    std::string pending;
    std::size_t pending_line = 0;
    bool continuing = false;
    while (!text.empty() || continuing) {
      if (text.empty()) return Fail(number, "line continuation at the end of the file");
      std::size_t end = text.find('\n');
      std::string_view physical = text.substr(0, end);
      text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
      ++number;
      if (!physical.empty() && physical.back() == '\r') physical.remove_suffix(1);
      std::string part;
      bool quoted = false;
      for (char c : physical) {
        auto byte = static_cast<unsigned char>(c);
        if ((byte < 0x20 && c != '\t') || byte == 0x7F) return Fail(number, "control character in the line");
        if (c == '"') quoted = !quoted;
        if (c == ';' && !quoted) break;
        part.push_back(c);
      }
      if (quoted) return Fail(number, "unterminated quoted string");
      while (!part.empty() && IsBlank(part.back())) part.pop_back();
      if (!continuing) pending_line = number;
      continuing = !part.empty() && part.back() == '\\';
      if (continuing) part.pop_back();
      pending += part;
      if (continuing) continue;
      out.push_back({pending_line, std::move(pending)});
      pending.clear();
    }
    return true;
  }

  // Splits a content line into its key and fields.
  bool Fields(const RawLine& raw, bool& has_key, RawField& key, std::vector<RawField>& fields) {
    std::string_view text = raw.text;
    has_key = false;
    bool quoted = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
      if (text[i] == '"') quoted = !quoted;
      if (text[i] == '=' && !quoted) {
        has_key = true;
        std::vector<RawField> key_parts;
        SplitFields(text.substr(0, i), key_parts);
        if (key_parts.size() != 1) return Fail(raw.line, "comma in a key name");
        if (key_parts[0].text.empty()) return Fail(raw.line, "empty key name");
        key = std::move(key_parts[0]);
        text.remove_prefix(i + 1);
        break;
      }
    }
    SplitFields(text, fields);
    // A value of only blanks is no field at all.
    if (fields.size() == 1 && fields[0].text.empty()) fields.clear();
    return true;
  }

  // Fields separated by commas outside quotes; quotes removed ("" inside
  // quotes is one quote); blanks outside quotes trimmed at both ends.
  static void SplitFields(std::string_view text, std::vector<RawField>& out) {
    RawField field;
    std::size_t keep = 0;   // length of the field up to its last kept character
    bool started = false;   // a quote or a non-blank has been seen
    bool quoted = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
      char c = text[i];
      if (c == '"') {
        if (quoted && i + 1 < text.size() && text[i + 1] == '"') {
          field.text.push_back('"');
          keep = field.text.size();
          ++i;
          continue;
        }
        quoted = !quoted;
        started = true;
        keep = field.text.size();
        continue;
      }
      if (!quoted && c == ',') {
        field.text.resize(keep);
        out.push_back(std::move(field));
        field = RawField{};
        keep = 0;
        started = false;
        continue;
      }
      if (!quoted && IsBlank(c) && !started) continue;
      started = true;
      field.text.push_back(c);
      if (quoted || !IsBlank(c)) keep = field.text.size();
    }
    field.text.resize(keep);
    out.push_back(std::move(field));
  }

  // Replaces %name% by its string; %% is one percent sign.
  bool Substitute(std::size_t line, std::string& text, const std::map<std::string, std::string>& strings) {
    if (text.find('%') == std::string::npos) return true;
    std::string result;
    for (std::size_t i = 0; i < text.size(); ++i) {
      if (text[i] != '%') {
        result.push_back(text[i]);
        continue;
      }
      std::size_t close = text.find('%', i + 1);
      if (close == std::string::npos) return Fail(line, "unterminated %name% reference");
      std::string name = text.substr(i + 1, close - i - 1);
      if (name.empty()) {
        result.push_back('%');
      } else {
        auto found = strings.find(LowerName(name));
        if (found == strings.end()) return Fail(line, "unknown string %" + name + "%");
        result += found->second;
      }
      i = close;
    }
    text = std::move(result);
    return true;
  }

 private:
  InfError& m_error;
};

struct PendingLine {
  std::size_t section;
  std::size_t line;
  bool has_key;
  RawField key;
  std::vector<RawField> fields;
};

}  // namespace

std::string LowerName(std::string_view name) {
  std::string lower(name);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return lower;
}

std::string InfLine::Value() const {
  std::string value;
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (i > 0) value.push_back(',');
    value += fields[i];
  }
  return value;
}

const std::string& InfLine::Field(std::size_t index) const {
  static const std::string kEmpty;
  return index < fields.size() ? fields[index] : kEmpty;
}

bool InfFile::Parse(std::string_view text, InfFile& out, InfError& error) {
  out = InfFile{};
  Parser parser(error);
  std::vector<RawLine> lines;
  if (!parser.Lines(text, lines)) return false;

  InfFile file;
  std::vector<PendingLine> pending;
  bool in_section = false;
  std::size_t current = 0;
  for (const RawLine& raw : lines) {
    std::string_view body = raw.text;
    while (!body.empty() && IsBlank(body.front())) body.remove_prefix(1);
    if (body.empty()) continue;
    if (body.front() == '[') {
      std::size_t close = body.find(']');
      if (close == std::string_view::npos) return parser.Fail(raw.line, "section name without closing ]");
      std::string_view after = body.substr(close + 1);
      while (!after.empty() && IsBlank(after.front())) after.remove_prefix(1);
      if (!after.empty()) return parser.Fail(raw.line, "text after a section name");
      std::string_view name = body.substr(1, close - 1);
      while (!name.empty() && IsBlank(name.front())) name.remove_prefix(1);
      while (!name.empty() && IsBlank(name.back())) name.remove_suffix(1);
      if (name.empty()) return parser.Fail(raw.line, "empty section name");
      // Sections of one name are merged into the first.
      auto [found, added] = file.m_index.emplace(LowerName(name), file.m_sections.size());
      if (added) file.m_sections.push_back(InfSection{std::string(name), {}});
      current = found->second;
      in_section = true;
      continue;
    }
    if (!in_section) return parser.Fail(raw.line, "line outside any section");
    PendingLine line{current, raw.line, false, {}, {}};
    if (!parser.Fields(raw, line.has_key, line.key, line.fields)) return false;
    pending.push_back(std::move(line));
  }

  // [Strings] is taken as written; everything else is substituted from it.
  std::map<std::string, std::string> strings;
  auto strings_section = file.m_index.find(std::string(kStringsSection));
  for (PendingLine& line : pending) {
    if (strings_section == file.m_index.end() || line.section != strings_section->second || !line.has_key) continue;
    InfLine value{line.line, true, line.key.text, {}};
    for (RawField& field : line.fields) value.fields.push_back(field.text);
    strings.emplace(LowerName(line.key.text), value.Value());
  }
  for (PendingLine& line : pending) {
    bool literal = strings_section != file.m_index.end() && line.section == strings_section->second;
    InfLine result{line.line, line.has_key, std::move(line.key.text), {}};
    if (!literal && !parser.Substitute(line.line, result.key, strings)) return false;
    // A string may be empty, but a key made of one names nothing.
    if (result.has_key && result.key.empty()) return parser.Fail(line.line, "empty key name after substitution");
    for (RawField& field : line.fields) {
      if (!literal && !parser.Substitute(line.line, field.text, strings)) return false;
      result.fields.push_back(std::move(field.text));
    }
    file.m_sections[line.section].lines.push_back(std::move(result));
  }
  out = std::move(file);
  return true;
}

const InfSection* InfFile::Section(std::string_view name) const {
  auto found = m_index.find(LowerName(name));
  return found == m_index.end() ? nullptr : &m_sections[found->second];
}

const InfLine* InfFile::Key(std::string_view section, std::string_view key) const {
  const InfSection* found = Section(section);
  if (found == nullptr) return nullptr;
  const std::string wanted = LowerName(key);
  for (const InfLine& line : found->lines) {
    if (line.has_key && LowerName(line.key) == wanted) return &line;
  }
  return nullptr;
}

}  // namespace winplat::setup
