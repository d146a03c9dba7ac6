// The registry's in-memory keys and values.
#include "registry/reg_tree.h"

#include <algorithm>

namespace winplat {

namespace {

// Holds registry keys as a tree in which each key owns its subkeys and values, and finds them by
// name without regard to ASCII case. Lookups scan the lists in order, and the Ensure and Set calls
// search before adding, so names differing only in case share one entry. The path helpers split
// text at backslashes and walk the resulting parts down from a given key.
char FoldAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

// Bytes outside A-Z must match exactly, so accented letters in UTF-8 do not fold.
bool NamesEqual(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (FoldAscii(a[i]) != FoldAscii(b[i])) return false;
  }
  return true;
}

RegKey* RegKey::FindSubkey(std::string_view name) {
  for (auto& key : m_subkeys) {
    if (NamesEqual(key->m_name, name)) return key.get();
  }
  return nullptr;
}

const RegKey* RegKey::FindSubkey(std::string_view name) const {
  return const_cast<RegKey*>(this)->FindSubkey(name);
}

// An existing key keeps its first spelling: asking for "system" returns "System". `created` may be
// null.
RegKey& RegKey::EnsureSubkey(std::string_view name, bool* created) {
  if (RegKey* existing = FindSubkey(name)) {
    if (created != nullptr) *created = false;
    return *existing;
  }
  m_subkeys.push_back(std::make_unique<RegKey>(std::string(name)));
  if (created != nullptr) *created = true;
  return *m_subkeys.back();
}

// The subkey goes with everything below it; there is no check that it is empty.
bool RegKey::DeleteSubkey(std::string_view name) {
  auto it = std::find_if(m_subkeys.begin(), m_subkeys.end(),
                         [&](const auto& key) { return NamesEqual(key->m_name, name); });
  if (it == m_subkeys.end()) return false;
  m_subkeys.erase(it);
  return true;
}

// The pointer leads into the list itself, so do not keep it across a call that adds or deletes
// values.
RegValue* RegKey::FindValue(std::string_view name) {
  for (auto& value : m_values) {
    if (NamesEqual(value.name, name)) return &value;
  }
  return nullptr;
}

const RegValue* RegKey::FindValue(std::string_view name) const {
  return const_cast<RegKey*>(this)->FindValue(name);
}

// Replacing keeps the value's place and the spelling of its name, but takes the new type as well
// as the data.
void RegKey::SetValue(std::string_view name, DWORD type, std::vector<BYTE> data) {
  if (RegValue* existing = FindValue(name)) {
    existing->type = type;
    existing->data = std::move(data);
    return;
  }
  m_values.push_back(RegValue{std::string(name), type, std::move(data)});
}

bool RegKey::DeleteValue(std::string_view name) {
  auto it = std::find_if(m_values.begin(), m_values.end(),
                         [&](const RegValue& value) { return NamesEqual(value.name, name); });
  if (it == m_values.end()) return false;
  m_values.erase(it);
  return true;
}

// An unknown name gives an empty view, which callers must test for.
std::string_view CanonicalRootName(std::string_view name) {
  if (NamesEqual(name, kLocalMachineName) || NamesEqual(name, "HKLM")) return kLocalMachineName;
  if (NamesEqual(name, kCurrentUserName) || NamesEqual(name, "HKCU")) return kCurrentUserName;
  return {};
}

// "A\B" gives A and B. A leading, trailing or doubled backslash makes an empty part and fails,
// with the earlier parts left in `parts`.
bool SplitKeyPath(std::string_view path, std::vector<std::string>& parts) {
  parts.clear();
  if (path.empty()) return true;
  std::size_t start = 0;
  while (true) {
    std::size_t end = path.find('\\', start);
    std::string_view part = path.substr(start, end == std::string_view::npos ? path.npos : end - start);
    if (part.empty()) return false;
    parts.emplace_back(part);
    if (end == std::string_view::npos) return true;
    start = end + 1;
  }
}

// With no parts the result is `from` itself.
const RegKey* FindPath(const RegKey& from, const std::vector<std::string>& parts) {
  const RegKey* key = &from;
  for (const std::string& part : parts) {
    key = key->FindSubkey(part);
    if (key == nullptr) return nullptr;
  }
  return key;
}

RegKey* FindPath(RegKey& from, const std::vector<std::string>& parts) {
  // The cast to const picks the other overload; without it this function would call itself
  // forever.
  return const_cast<RegKey*>(FindPath(static_cast<const RegKey&>(from), parts));
}

}  // namespace winplat
