// The process's module table: one record per loaded object (program or library) that a handle
// was given for, and the resource tables registered by each.
#pragma once

#include <winplat/resource.h>
#include <winplat/types.h>

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace winplat::module {

// The loader lock: held while the table changes and while entry points run,
// so an entry point may call back into the loader and the resource lookup
// (recursively) but two threads never load or unload at the same time.
std::recursive_mutex& LoaderLock();

// Identity of a loaded object: its dynamic linker map entry, which is unique
// while the object stays loaded.
using ObjectId = const void*;

// The loaded object containing `address`, or null.
ObjectId ObjectOfAddress(const void* address);
// The running program's object.
ObjectId ProgramObject();

struct ModuleRecord {
  ObjectId object = nullptr;
  std::string path;            // full path of the file
  void* dl_handle = nullptr;   // held by LoadLibraryA references, one dlopen per reference count
  int load_count = 0;          // LoadLibraryA references
  bool pinned = false;         // the program or a library loaded at start-up: never unloaded
};

// All functions below need LoaderLock held.

// The handle for `object`, making a record for it the first time.
HMODULE HandleForObject(ObjectId object, bool pinned);
// The record behind a handle (null: the program), or null for a stale or
// unknown one.
ModuleRecord* Find(HMODULE module);
// Forgets a record; its handle turns stale.
void Remove(HMODULE module);

// The registered resource entry for (type, id) of `object`. Sets
// `type_found` when the object has any resource of that type.
const ResourceEntry* FindResourceEntry(ObjectId object, WORD type, WORD id, bool& type_found);
// Whether `entry` is one of the registered entries.
bool IsRegisteredEntry(const ResourceEntry* entry);

}  // namespace winplat::module
