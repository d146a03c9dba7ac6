// The registry's contents in memory: keys with typed values, names without case.
#pragma once

#include <winplat/types.h>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace winplat {

// ASCII case-insensitive comparison; names are ANSI and the original folds
// only the ASCII letters.
bool NamesEqual(std::string_view a, std::string_view b);

struct RegValue {
  std::string name;  // empty: the key's default value
  DWORD type = 0;
  std::vector<BYTE> data;
};

// One key. Subkeys and values keep their order of creation, which is the
// order of the file; lookups ignore case.
class RegKey {
 public:
  explicit RegKey(std::string name = {}) : m_name(std::move(name)) {}
  RegKey(const RegKey&) = delete;
  RegKey& operator=(const RegKey&) = delete;

  const std::string& Name() const { return m_name; }

  RegKey* FindSubkey(std::string_view name);
  const RegKey* FindSubkey(std::string_view name) const;
  // The subkey, created (last) if missing; `created` tells which.
  RegKey& EnsureSubkey(std::string_view name, bool* created = nullptr);
  bool DeleteSubkey(std::string_view name);
  const std::vector<std::unique_ptr<RegKey>>& Subkeys() const { return m_subkeys; }

  RegValue* FindValue(std::string_view name);
  const RegValue* FindValue(std::string_view name) const;
  // Replaces the data and type of an existing value (its name keeps its
  // written case) or appends a new one.
  void SetValue(std::string_view name, DWORD type, std::vector<BYTE> data);
  bool DeleteValue(std::string_view name);
  const std::vector<RegValue>& Values() const { return m_values; }

 private:
  std::string m_name;
  std::vector<RegValue> m_values;
  std::vector<std::unique_ptr<RegKey>> m_subkeys;
};

// The two roots the layer keeps, by their file names.
inline constexpr std::string_view kLocalMachineName = "HKEY_LOCAL_MACHINE";
inline constexpr std::string_view kCurrentUserName = "HKEY_CURRENT_USER";

// The root's canonical name for a written root name (full or short form,
// any case), or empty if it is none of the two.
std::string_view CanonicalRootName(std::string_view name);

// Splits "a\\b\\c" into its components. False for an empty component
// (leading, trailing or doubled backslash); an empty path gives no
// components and true.
bool SplitKeyPath(std::string_view path, std::vector<std::string>& parts);

// Walks `parts` down from `from`; null if a key is missing.
const RegKey* FindPath(const RegKey& from, const std::vector<std::string>& parts);
RegKey* FindPath(RegKey& from, const std::vector<std::string>& parts);

}  // namespace winplat
