// Resource lookup per module: FindResourceA, LoadResource, LockResource, SizeofResource,
// FreeResource and LoadStringA.
#include <winplat/base.h>
#include <winplat/errors.h>
#include <winplat/resource.h>

#include "module/module_table.h"

#include <cstring>

namespace {

// Finds resources in the tables that modules registered and hands out pointers straight into them.
// FindResourceA returns the address of a table entry as the HRSRC; LoadResource and SizeofResource
// check that address against the registered tables before reading through it. LoadStringA also
// goes through FindResourceA, then walks a bundle of length-prefixed strings. Lookups hold the
// recursive loader lock, so that nested call does not deadlock.
const winplat::ResourceEntry* AsEntry(HRSRC resource) {
  return reinterpret_cast<const winplat::ResourceEntry*>(resource);
}

}  // namespace

extern "C" {

HRSRC FindResourceA(HMODULE module, LPCSTR name, LPCSTR type) {
  std::lock_guard lock(winplat::module::LoaderLock());
  const winplat::module::ModuleRecord* record = winplat::module::Find(module);
  if (!record) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  // Only integer ids are supported, for type and name alike. The type is tested first, so it
  // decides the error when both are strings.
  if (!IS_INTRESOURCE(type)) {
    SetLastError(ERROR_RESOURCE_TYPE_NOT_FOUND);
    return nullptr;
  }
  if (!IS_INTRESOURCE(name)) {
    SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
    return nullptr;
  }
  bool type_found = false;
  const auto type_id = static_cast<WORD>(reinterpret_cast<std::uintptr_t>(type));
  const auto name_id = static_cast<WORD>(reinterpret_cast<std::uintptr_t>(name));
  const winplat::ResourceEntry* entry =
      winplat::module::FindResourceEntry(record->object, type_id, name_id, type_found);
  if (!entry) {
    SetLastError(type_found ? ERROR_RESOURCE_NAME_NOT_FOUND : ERROR_RESOURCE_TYPE_NOT_FOUND);
    return nullptr;
  }
  return reinterpret_cast<HRSRC>(const_cast<winplat::ResourceEntry*>(entry));
}

HGLOBAL LoadResource(HMODULE, HRSRC resource) {
  std::lock_guard lock(winplat::module::LoaderLock());
  if (!resource || !winplat::module::IsRegisteredEntry(AsEntry(resource))) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  // Points into the module's own table, not a copy, so the caller must neither write to it nor
  // free it.
  return const_cast<BYTE*>(AsEntry(resource)->data);
}

// Data is already addressable, so a null from a failed LoadResource simply passes through.
LPVOID LockResource(HGLOBAL data) { return data; }

DWORD SizeofResource(HMODULE, HRSRC resource) {
  std::lock_guard lock(winplat::module::LoaderLock());
  if (!resource || !winplat::module::IsRegisteredEntry(AsEntry(resource))) {
    SetLastError(ERROR_INVALID_HANDLE);
    return 0;
  }
  return AsEntry(resource)->size;
}

// LoadResource allocates nothing, so there is nothing to release; FALSE is no error here and the
// last error stays as it was.
BOOL FreeResource(HGLOBAL) { return FALSE; }

int LoadStringA(HINSTANCE module, UINT id, LPSTR buffer, int size) {
  if (!buffer || size <= 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  // From here on, every failure leaves the caller an empty string.
  buffer[0] = '\0';
  if (id > 0xFFFF) {
    SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
    return 0;
  }
  std::lock_guard lock(winplat::module::LoaderLock());
  // Bundle ids start at 1. If a bundle held 16 strings, id 35 would be in bundle 3 at index 3.
  const auto bundle = static_cast<WORD>(id / winplat::kStringsPerBundle + 1);
  HRSRC resource = FindResourceA(module, MAKEINTRESOURCEA(bundle), RT_STRING);
  if (!resource) return 0;
  const winplat::ResourceEntry* entry = AsEntry(resource);
  // Walk the bundle to the string; a malformed bundle counts as missing.
  std::size_t pos = 0;
  std::size_t length = 0;
  for (UINT i = 0; i <= id % winplat::kStringsPerBundle; ++i) {
    pos += length;
    // If pos is past the end the subtraction wraps to a huge value, and the second test catches
    // that case.
    if (entry->size - pos < 2 || pos > entry->size) {
      SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
      return 0;
    }
    length = static_cast<std::size_t>(entry->data[pos] | (entry->data[pos + 1] << 8));
    // Now at the text. For bytes 02 00 H i 01 00 X and index 1, the first pass ends at 2 with
    // length 2, the second at 6 with length 1.
    pos += 2;
  }
  // A zero length marks an unused place in the bundle and is reported as missing.
  if (length == 0 || entry->size - pos < length) {
    SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
    return 0;
  }
  // Leaves room for the terminator: a length of 5 with size 4 copies and returns 3.
  const std::size_t copied = length < static_cast<std::size_t>(size) ? length : static_cast<std::size_t>(size) - 1;
  std::memcpy(buffer, entry->data + pos, copied);
  buffer[copied] = '\0';
  return static_cast<int>(copied);
}

}  // extern "C"
