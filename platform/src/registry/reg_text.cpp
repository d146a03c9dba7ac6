// The REGEDIT4 reader and writer.
#include "registry/reg_text.h"

#include <winplat/printable.h>
#include <winplat/registry.h>

#include <cstdio>

namespace winplat {

namespace {

// Turns REGEDIT4 text into a list of operations, and a key tree back into text. Parsing touches no
// tree: it collects operations in file order and stops at the first error, so a caller that
// applies them only after success never leaves a tree half changed. Applying replays them in the
// same order, so a later line overrides an earlier one. The writer uses the quoted or dword form
// only where the parser restores the same type and bytes from it, and hex for the rest.
bool IsSpace(char c) { return c == ' ' || c == '\t'; }

std::string_view Trim(std::string_view s) {
  while (!s.empty() && (IsSpace(s.front()))) s.remove_prefix(1);
  while (!s.empty() && (IsSpace(s.back()) || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool StartsWithNoCase(std::string_view s, std::string_view prefix) {
  return s.size() >= prefix.size() && NamesEqual(s.substr(0, prefix.size()), prefix);
}

// Makes one pass over the lines. m_index is the line being read, and HexList moves it past
// continuation lines, so Run carries on after the whole value. The lines are views into the
// caller's text, which must outlive the parser.
class Parser {
 public:
  // A final newline adds no empty last line: "a\nb\n" gives two lines. Empty text gives none,
  // which Run refuses as a missing header.
  explicit Parser(std::string_view text) {
    std::size_t start = 0;
    while (start <= text.size()) {
      std::size_t end = text.find('\n', start);
      if (end == std::string_view::npos) {
        if (start < text.size()) m_lines.push_back(text.substr(start));
        break;
      }
      m_lines.push_back(text.substr(start, end - start));
      start = end + 1;
    }
  }

  std::optional<RegTextError> Run(std::vector<RegTextOp>& ops) {
    if (m_lines.empty() || Trim(m_lines[0]) != "REGEDIT4") {
      return Fail(1, "the first line must be REGEDIT4");
    }
    // An empty section can mean no header yet or a header that deleted its key; in_section tells
    // the two errors apart.
    bool in_section = false;
    std::vector<std::string> section;
    for (m_index = 1; m_index < m_lines.size(); ++m_index) {
      std::string_view line = Trim(m_lines[m_index]);
      // A semicolon starts a comment only at the front of a line. After a quoted value it is
      // refused as unexpected text.
      if (line.empty() || line.front() == ';') continue;
      if (line.front() == '[') {
        if (auto error = Section(line, ops, section, in_section)) return error;
        continue;
      }
      if (!in_section) return Fail(m_index + 1, "value outside a [key] section");
      if (section.empty()) return Fail(m_index + 1, "value under a deleted key");
      if (auto error = Value(line, section, ops)) return error;
    }
    return std::nullopt;
  }

 private:
  static std::optional<RegTextError> Fail(std::size_t line, std::string message) {
    return RegTextError{line, std::move(message)};
  }
  std::optional<RegTextError> Fail(std::string message) const {
    return RegTextError{m_index + 1, std::move(message)};
  }

  std::optional<RegTextError> Section(std::string_view line, std::vector<RegTextOp>& ops,
                                      std::vector<std::string>& section, bool& in_section) {
    if (line.back() != ']') return Fail("a section must end with ]");
    // The two checks on the brackets guarantee at least two characters here, because a lone "["
    // fails the test for "]". The length cannot wrap below zero.
    std::string_view inner = line.substr(1, line.size() - 2);
    bool remove = !inner.empty() && inner.front() == '-';
    if (remove) inner.remove_prefix(1);
    std::vector<std::string> parts;
    if (inner.empty() || !SplitKeyPath(inner, parts)) return Fail("bad key path");
    std::string_view root = CanonicalRootName(parts[0]);
    if (root.empty()) return Fail("unknown root key " + Printable(parts[0]));
    parts[0] = std::string(root);
    for (const std::string& part : parts) {
      if (part.size() > 255) return Fail("key name longer than 255 characters");
    }
    RegTextOp op;
    // Copied rather than moved, since parts is still needed to become the current section.
    op.path = parts;
    if (remove) {
      if (parts.size() == 1) return Fail("a root key cannot be deleted");
      op.kind = RegTextOp::Kind::DeleteKey;
      // With no path to attach to, value lines that follow are refused until the next header.
      section.clear();
    } else {
      op.kind = RegTextOp::Kind::EnsureKey;
      section = std::move(parts);
    }
    in_section = true;
    ops.push_back(std::move(op));
    return std::nullopt;
  }

  // A quoted string at the start of `s`, with \\ and \" escapes; `s` is left
  // after the closing quote.
  std::optional<RegTextError> Quoted(std::string_view& s, std::string& out) const {
    // The caller has already seen the opening quote, so it is dropped unchecked.
    s.remove_prefix(1);
    out.clear();
    while (true) {
      if (s.empty()) return Fail("missing closing quote");
      char c = s.front();
      s.remove_prefix(1);
      if (c == '"') return std::nullopt;
      if (c == '\\') {
        if (s.empty() || (s.front() != '\\' && s.front() != '"')) {
          return Fail("bad escape in quoted text (only \\\\ and \\\" are allowed)");
        }
        c = s.front();
        s.remove_prefix(1);
      }
      out.push_back(c);
    }
  }

  std::optional<RegTextError> Value(std::string_view line, const std::vector<std::string>& section,
                                    std::vector<RegTextOp>& ops) {
    // The operation is pushed only once the whole line, continuations included, has been read, so
    // a faulty value adds nothing to ops.
    RegTextOp op;
    op.path = section;
    std::string_view s = line;
    // Run skips blank lines, so there is a first character to look at.
    if (s.front() == '@') {
      s.remove_prefix(1);
    } else if (s.front() == '"') {
      if (auto error = Quoted(s, op.value.name)) return error;
      if (op.value.name.empty()) return Fail("an empty value name is written @");
    } else {
      return Fail("expected a value name (\"name\" or @)");
    }
    s = Trim(s);
    if (s.empty() || s.front() != '=') return Fail("expected = after the value name");
    s = Trim(s.substr(1));
    if (s == "-") {
      op.kind = RegTextOp::Kind::DeleteValue;
      ops.push_back(std::move(op));
      return std::nullopt;
    }
    op.kind = RegTextOp::Kind::SetValue;
    if (!s.empty() && s.front() == '"') {
      std::string text;
      if (auto error = Quoted(s, text)) return error;
      if (!Trim(s).empty()) return Fail("unexpected text after the closing quote");
      op.value.type = REG_SZ;
      op.value.data.assign(text.begin(), text.end());
      // The file leaves out the terminating zero and the stored data has it: "ab" becomes the
      // bytes 61 62 00.
      op.value.data.push_back(0);
    } else if (StartsWithNoCase(s, "dword:")) {
      std::string_view digits = s.substr(6);
      // Eight digits fill a DWORD exactly, so the shifts below lose no bits.
      if (digits.empty() || digits.size() > 8) return Fail("dword: needs 1 to 8 hex digits");
      DWORD number = 0;
      for (char c : digits) {
        int d = HexDigit(c);
        if (d < 0) return Fail("bad hex digit in dword value");
        number = (number << 4) | static_cast<DWORD>(d);
      }
      op.value.type = REG_DWORD;
      // The low byte goes first whatever the host's byte order: dword:1f gives 1f 00 00 00.
      for (int i = 0; i < 4; ++i) op.value.data.push_back(static_cast<BYTE>(number >> (8 * i)));
    } else if (StartsWithNoCase(s, "hex")) {
      s.remove_prefix(3);
      op.value.type = REG_BINARY;
      if (!s.empty() && s.front() == '(') {
        std::size_t close = s.find(')');
        // s starts at the parenthesis, so close is one more than the number of digits: 1 means
        // "()" and 9 means eight digits, the most a DWORD holds. For "(2)" close is 2 and the type
        // is 2.
        if (close == std::string_view::npos || close == 1 || close > 9) return Fail("bad hex(type)");
        DWORD type = 0;
        for (char c : s.substr(1, close - 1)) {
          int d = HexDigit(c);
          if (d < 0) return Fail("bad hex(type)");
          type = (type << 4) | static_cast<DWORD>(d);
        }
        op.value.type = type;
        s.remove_prefix(close + 1);
      }
      if (s.empty() || s.front() != ':') return Fail("expected : after hex");
      s.remove_prefix(1);
      if (auto error = HexList(s, op.value.data)) return error;
    } else {
      return Fail("unrecognised value data");
    }
    ops.push_back(std::move(op));
    return std::nullopt;
  }

  // Comma-separated bytes, continued on the next line after a trailing
  // backslash; errors name the physical line they are on.
  std::optional<RegTextError> HexList(std::string_view s, std::vector<BYTE>& out) {
    while (true) {
      s = Trim(s);
      // Trimming first lets spaces or a carriage return follow the backslash.
      bool more = !s.empty() && s.back() == '\\';
      if (more) s = Trim(s.substr(0, s.size() - 1));
      while (!s.empty()) {
        // A byte is one or two digits; a longer run is refused before it is
        // summed, so no run of digits can overflow.
        std::size_t n = 0;
        while (n < s.size() && HexDigit(s[n]) >= 0) ++n;
        if (n == 0 || n > 2) return Fail("bad byte in hex list");
        int value = 0;
        for (std::size_t i = 0; i < n; ++i) value = value * 16 + HexDigit(s[i]);
        out.push_back(static_cast<BYTE>(value));
        s = Trim(s.substr(n));
        if (s.empty()) break;
        if (s.front() != ',') return Fail("expected , between hex bytes");
        // A comma may end the line, as it does where FormatValue wraps: "01,02,\" followed by "03"
        // gives three bytes.
        s = Trim(s.substr(1));
      }
      if (!more) return std::nullopt;
      if (m_index + 1 >= m_lines.size()) return Fail("hex list continued past the end of the file");
      // Run's skipping does not apply to continuation lines: a blank one ends the list and a
      // semicolon is a bad byte. Moving m_index also makes Fail report this line.
      s = m_lines[++m_index];
    }
  }

  std::vector<std::string_view> m_lines;
  std::size_t m_index = 0;
};

std::string Quote(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    // Escapes just the two characters that Quoted accepts after a backslash.
    if (c == '\\' || c == '"') out.push_back('\\');
    out.push_back(c);
  }
  out.push_back('"');
  return out;
}

// A string value is written as text only if reading the text gives back
// the same bytes: one terminating zero, no other zero, no line breaks.
bool IsPlainString(const std::vector<BYTE>& data) {
  // Quoted text reads back with one zero added, so data that is empty or lacks its final zero must
  // go out as hex.
  if (data.empty() || data.back() != 0) return false;
  for (std::size_t i = 0; i + 1 < data.size(); ++i) {
    if (data[i] == 0 || data[i] == '\n' || data[i] == '\r') return false;
  }
  return true;
}

void FormatValue(const RegValue& value, std::string& out) {
  std::string line = value.name.empty() ? "@=" : Quote(value.name) + "=";
  if (value.type == REG_SZ && IsPlainString(value.data)) {
    line += Quote(std::string_view(reinterpret_cast<const char*>(value.data.data()), value.data.size() - 1));
    out += line + "\n";
    return;
  }
  // A REG_DWORD of another size falls through to the hex form, which keeps its exact length.
  if (value.type == REG_DWORD && value.data.size() == 4) {
    DWORD number = static_cast<DWORD>(value.data[0]) | (static_cast<DWORD>(value.data[1]) << 8) |
                   (static_cast<DWORD>(value.data[2]) << 16) | (static_cast<DWORD>(value.data[3]) << 24);
    char buffer[24];
    std::snprintf(buffer, sizeof(buffer), "dword:%08x", number);
    out += line + buffer + "\n";
    return;
  }
  char prefix[24];
  if (value.type == REG_BINARY) {
    std::snprintf(prefix, sizeof(prefix), "hex:");
  } else {
    std::snprintf(prefix, sizeof(prefix), "hex(%x):", value.type);
  }
  line += prefix;
  // Lines wrap before 80 columns as registry exports do.
  for (std::size_t i = 0; i < value.data.size(); ++i) {
    char token[4];
    std::snprintf(token, sizeof(token), i + 1 < value.data.size() ? "%02x," : "%02x", value.data[i]);
    // Each token counts as three characters, so a continuation line holds two spaces and 25 bytes,
    // 77 columns, before its backslash. After a long name the break can come straight after the
    // colon, which HexList accepts.
    if (line.size() + 3 > 77 && line != "  ") {
      out += line + "\\\n";
      line = "  ";
    }
    line += token;
  }
  out += line + "\n";
}

// Each key below the first gets a section even without values, so empty keys survive a rewrite. A
// false header leaves out this key's section and values but still descends.
void FormatTree(const RegKey& key, const std::string& path, bool header, std::string& out) {
  if (header) {
    out += "\n[" + path + "]\n";
    for (const RegValue& value : key.Values()) FormatValue(value, out);
  }
  for (const auto& sub : key.Subkeys()) FormatTree(*sub, path + "\\" + sub->Name(), true, out);
}

}  // namespace

std::string FormatRegistryValue(const std::string& name, DWORD type, const BYTE* data, std::size_t size) {
  std::string out;
  FormatValue(RegValue{name, type, std::vector<BYTE>(data, data + size)}, out);
  // Drops only the final newline; a long hex value keeps the breaks between its lines.
  out.pop_back();
  return out;
}

// After an error ops still holds what was read before the bad line, so apply it only when no error
// is returned.
std::optional<RegTextError> ParseRegistryText(std::string_view text, std::vector<RegTextOp>& ops) {
  ops.clear();
  return Parser(text).Run(ops);
}

void ApplyRegistryText(RegKey& tree, const std::vector<RegTextOp>& ops) {
  for (const RegTextOp& op : ops) {
    if (op.kind == RegTextOp::Kind::DeleteKey) {
      // Needs a path of at least two parts, which the parser ensures by refusing to delete a root.
      // If the parent is absent there is nothing to delete, and no key is created on the way.
      std::vector<std::string> parent(op.path.begin(), op.path.end() - 1);
      if (RegKey* key = FindPath(tree, parent)) key->DeleteSubkey(op.path.back());
      continue;
    }
    RegKey* key = &tree;
    // Creates whatever is missing along the path, so a key deleted earlier in the text can be made
    // anew by a later section.
    for (const std::string& part : op.path) key = &key->EnsureSubkey(part);
    if (op.kind == RegTextOp::Kind::SetValue) {
      key->SetValue(op.value.name, op.value.type, op.value.data);
    } else if (op.kind == RegTextOp::Kind::DeleteValue) {
      key->DeleteValue(op.value.name);
    }
  }
}

std::string FormatRegistry(const RegKey& tree) {
  std::string out = "REGEDIT4\n";
  for (const auto& root : tree.Subkeys()) {
    // A root without values gets no section; its subkeys' full paths bring it back on reading.
    FormatTree(*root, root->Name(), !root->Values().empty(), out);
  }
  return out;
}

std::string FormatRegistryKey(const RegKey& key, const std::string& full_path) {
  std::string out = "REGEDIT4\n";
  // A root gets a section only for values of its own, as in the whole file.
  const bool is_root = full_path.find('\\') == std::string::npos;
  FormatTree(key, full_path, !is_root || !key.Values().empty(), out);
  return out;
}

}  // namespace winplat
