// Finding, creating and deleting keys below HKEY_LOCAL_MACHINE in a registry tree.
#include "setup/tree_ops.h"

#include <winplat/registry.h>

#include <cstring>
#include <vector>

namespace winplat::setup {

namespace {

bool Parts(std::string_view path, std::vector<std::string>& parts) {
  parts = {std::string(kLocalMachineName)};
  std::vector<std::string> below;
  if (!SplitKeyPath(path, below)) return false;
  parts.insert(parts.end(), below.begin(), below.end());
  return true;
}

}  // namespace

const RegKey* FindHklm(const RegKey& tree, std::string_view path) {
  std::vector<std::string> parts;
  return Parts(path, parts) ? FindPath(tree, parts) : nullptr;
}

RegKey* FindHklm(RegKey& tree, std::string_view path) {
  std::vector<std::string> parts;
  return Parts(path, parts) ? FindPath(tree, parts) : nullptr;
}

RegKey& EnsureHklm(RegKey& tree, std::string_view path) {
  std::vector<std::string> parts;
  Parts(path, parts);
  RegKey* key = &tree;
  for (const std::string& part : parts) key = &key->EnsureSubkey(part);
  return *key;
}

bool DeleteHklm(RegKey& tree, std::string_view path) {
  std::size_t slash = path.rfind('\\');
  RegKey* parent = slash == std::string_view::npos ? tree.FindSubkey(kLocalMachineName)
                                                    : FindHklm(tree, path.substr(0, slash));
  return parent != nullptr && parent->DeleteSubkey(path.substr(slash == std::string_view::npos ? 0 : slash + 1));
}

void SetText(RegKey& key, std::string_view name, std::string_view text) {
  std::vector<BYTE> data(text.begin(), text.end());
  data.push_back(0);
  key.SetValue(name, REG_SZ, std::move(data));
}

std::optional<std::string> TextValue(const RegKey& key, std::string_view name) {
  const RegValue* value = key.FindValue(name);
  if (value == nullptr || value->type != REG_SZ) return std::nullopt;
  const char* text = reinterpret_cast<const char*>(value->data.data());
  return std::string(text, strnlen(text, value->data.size()));
}

std::shared_ptr<const RegKey> RegistrySnapshot() {
  std::shared_ptr<const RegKey> tree;
  if (RegistryStore::Snapshot(tree).error != ERROR_SUCCESS) return nullptr;
  return tree;
}

}  // namespace winplat::setup
