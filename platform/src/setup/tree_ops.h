// Helpers for setup's changes made on the registry tree inside one locked step.
#pragma once

#include "registry/reg_store.h"
#include "registry/reg_tree.h"

#include <winplat/types.h>

#include <optional>
#include <string>
#include <string_view>

namespace winplat::setup {

// The key at `path` below HKEY_LOCAL_MACHINE, or null.
const RegKey* FindHklm(const RegKey& tree, std::string_view path);
RegKey* FindHklm(RegKey& tree, std::string_view path);
// The key at `path`, created with every key above it as needed.
RegKey& EnsureHklm(RegKey& tree, std::string_view path);
// Deletes the key at `path` with everything below it; false if missing.
bool DeleteHklm(RegKey& tree, std::string_view path);

// A REG_SZ value with its terminator, as RegSetValueExA stores text.
void SetText(RegKey& key, std::string_view name, std::string_view text);
// A REG_SZ value's text up to its terminator; none for another type.
std::optional<std::string> TextValue(const RegKey& key, std::string_view name);

// The tree as the file holds it now; null if the registry cannot be read.
std::shared_ptr<const RegKey> RegistrySnapshot();

}  // namespace winplat::setup
