// An INF's AddReg sections as registry values to write, checked before anything is written.
#pragma once

#include "setup/inf_file.h"
#include "registry/reg_tree.h"

#include <winplat/types.h>

#include <string>
#include <vector>

namespace winplat::setup {

// One AddReg line: "root, subkey, value name, flags, value...". Root HKR is
// the key the install is about (a software key, a class key); HKLM is
// HKEY_LOCAL_MACHINE. Flags: 0 text (REG_SZ, the value fields joined by
// ","), 1 binary (REG_BINARY, each field one hex byte), 0x10001 a 32-bit
// number (REG_DWORD, decimal or 0x hex). An empty value name is the key's
// default value.
struct AddRegEntry {
  bool relative = true;  // HKR
  std::string subkey;
  std::string name;
  DWORD type = 0;
  std::vector<BYTE> data;
};

// The entries of every section named by the "AddReg" keys of `section`, in
// order. False with `error` ("FILE:LINE: what is wrong") for a missing
// section or a malformed line.
bool CollectAddReg(const InfFile& inf, const InfSection& section, const std::string& inf_path,
                   std::vector<AddRegEntry>& entries, std::string& error);

// Writes the entries, HKR being `relative_path` below HKEY_LOCAL_MACHINE.
void ApplyAddReg(RegKey& tree, const std::string& relative_path, const std::vector<AddRegEntry>& entries);

}  // namespace winplat::setup
