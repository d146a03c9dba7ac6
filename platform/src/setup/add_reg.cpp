// AddReg lines: parsing root, subkey, name, flags and value, and writing them into a registry tree.
#include "setup/add_reg.h"

#include "setup/registry_layout.h"
#include "setup/tree_ops.h"

#include <winplat/registry.h>

#include <charconv>

namespace winplat::setup {

namespace {

constexpr unsigned long kTextFlags = 0;
constexpr unsigned long kBinaryFlags = 1;
constexpr unsigned long kNumberFlags = 0x10001;

bool ParseNumber(const std::string& text, unsigned long& value) {
  if (text.empty()) {
    value = 0;
    return true;
  }
  int base = 10;
  std::string_view digits = text;
  if (digits.size() > 2 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X')) {
    base = 16;
    digits.remove_prefix(2);
  }
  auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value, base);
  return error == std::errc() && end == digits.data() + digits.size() && value <= 0xFFFFFFFFul;
}

bool ParseEntry(const InfLine& line, AddRegEntry& entry, std::string& message) {
  if (line.has_key || line.fields.size() < 3) {
    message = "an AddReg line is root, subkey, value name[, flags, value]";
    return false;
  }
  const std::string root = LowerName(line.Field(0));
  if (root == "hkr") {
    entry.relative = true;
  } else if (root == "hklm" || root == "hkey_local_machine") {
    entry.relative = false;
    if (line.Field(1).empty()) {
      message = "an HKLM line needs a subkey";
      return false;
    }
  } else {
    message = "unknown registry root '" + line.Field(0) + "'";
    return false;
  }
  std::vector<std::string> parts;
  bool names_fit = SplitKeyPath(line.Field(1), parts) && line.Field(2).size() <= 255;
  for (const std::string& part : parts) names_fit = names_fit && IsKeyName(part);
  if (!names_fit) {
    message = "bad subkey '" + line.Field(1) + "'";
    return false;
  }
  entry.subkey = line.Field(1);
  entry.name = line.Field(2);
  unsigned long flags = 0;
  if (!ParseNumber(line.Field(3), flags)) {
    message = "bad AddReg flags '" + line.Field(3) + "'";
    return false;
  }
  std::vector<std::string> value(line.fields.size() > 4 ? line.fields.begin() + 4 : line.fields.end(),
                                 line.fields.end());
  if (flags == kTextFlags) {
    entry.type = REG_SZ;
    std::string text;
    for (std::size_t i = 0; i < value.size(); ++i) text += (i > 0 ? "," : "") + value[i];
    entry.data.assign(text.begin(), text.end());
    entry.data.push_back(0);
  } else if (flags == kBinaryFlags) {
    entry.type = REG_BINARY;
    for (const std::string& byte : value) {
      unsigned value_byte = 0;
      auto [end, error] = std::from_chars(byte.data(), byte.data() + byte.size(), value_byte, 16);
      if (byte.empty() || byte.size() > 2 || error != std::errc() || end != byte.data() + byte.size()) {
        message = "bad hex byte '" + byte + "'";
        return false;
      }
      entry.data.push_back(static_cast<BYTE>(value_byte));
    }
  } else if (flags == kNumberFlags) {
    unsigned long number = 0;
    if (value.size() != 1 || value[0].empty() || !ParseNumber(value[0], number)) {
      message = "a number value is one decimal or 0x hex number";
      return false;
    }
    entry.type = REG_DWORD;
    for (int shift = 0; shift < 32; shift += 8) entry.data.push_back(static_cast<BYTE>(number >> shift));
  } else {
    message = "unknown AddReg flags '" + line.Field(3) + "'";
    return false;
  }
  return true;
}

}  // namespace

bool CollectAddReg(const InfFile& inf, const InfSection& section, const std::string& inf_path,
                   std::vector<AddRegEntry>& entries, std::string& error) {
  for (const InfLine& line : section.lines) {
    if (!line.has_key || LowerName(line.key) != "addreg") continue;
    for (const std::string& name : line.fields) {
      const InfSection* add_reg = inf.Section(name);
      if (add_reg == nullptr) {
        error = inf_path + ":" + std::to_string(line.line) + ": no section [" + name + "]";
        return false;
      }
      for (const InfLine& entry_line : add_reg->lines) {
        AddRegEntry entry;
        std::string message;
        if (!ParseEntry(entry_line, entry, message)) {
          error = inf_path + ":" + std::to_string(entry_line.line) + ": " + message;
          return false;
        }
        entries.push_back(std::move(entry));
      }
    }
  }
  return true;
}

void ApplyAddReg(RegKey& tree, const std::string& relative_path, const std::vector<AddRegEntry>& entries) {
  for (const AddRegEntry& entry : entries) {
    std::string path = entry.relative ? relative_path : std::string();
    if (!entry.subkey.empty()) path += (path.empty() ? "" : "\\") + entry.subkey;
    EnsureHklm(tree, path).SetValue(entry.name, entry.type, entry.data);
  }
}

}  // namespace winplat::setup
