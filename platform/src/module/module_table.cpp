// The module table, object identities from the dynamic linker, and resource table registration.
#include "module/module_table.h"

#include <winplat/base.h>
#include <winplat/errors.h>

#include <dlfcn.h>
#include <link.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>

namespace winplat::module {
namespace {

// Keeps the process-wide table that turns opaque handles into records of loaded objects, and the
// list of resource tables those objects register. An object is identified by its link map pointer;
// HandleForObject gives it a slot, Find turns a handle back into the record, and Remove empties
// the slot for reuse. Callers hold LoaderLock around the table functions, while registration
// objects take it themselves. A pointer from Find lasts only until the slot vector grows or the
// record is removed.
struct Slot {
  std::uint32_t generation = 1;
  std::optional<ModuleRecord> record;
};

struct Registration {
  const ResourceEntry* entries;
  std::size_t count;
  ObjectId object;  // resolved lazily: may be unknown while the object initialises
};

struct Table {
  std::vector<Slot> slots;
  std::vector<Registration> registrations;
};

Table& TheTable() {
  static Table* table = new Table();  // outlives every module's static destructors
  return *table;
}

// Handles encode (generation, slot): never a pointer, never null, and a
// reused slot gives a new value.
// Slot codes start at 3, so that every handle is above 32: callers written
// for the original take a module handle of 32 or less as a failed load.
constexpr std::uintptr_t kFirstSlotCode = 3;

HMODULE Encode(std::size_t index, std::uint32_t generation) {
  const std::uintptr_t v = ((static_cast<std::uintptr_t>(generation & 0xFFFFu) << 16) | (index + kFirstSlotCode)) << 4;
  return reinterpret_cast<HMODULE>(v);
}

bool Decode(HMODULE module, std::size_t& index, std::uint32_t& generation) {
  const std::uintptr_t v = reinterpret_cast<std::uintptr_t>(module);
  if ((v & 0xF) != 0 || (v >> 36) != 0) return false;
  const std::uintptr_t slot = (v >> 4) & 0xFFFF;
  if (slot < kFirstSlotCode) return false;
  index = slot - kFirstSlotCode;
  generation = static_cast<std::uint32_t>((v >> 20) & 0xFFFF);
  return true;
}

}  // namespace

std::recursive_mutex& LoaderLock() {
  // Deliberately not freed: registrations destroyed at process exit still lock it.
  static std::recursive_mutex* lock = new std::recursive_mutex();
  return *lock;
}

ObjectId ObjectOfAddress(const void* address) {
  Dl_info info;
  void* map = nullptr;
  // Unlike dlinfo, dladdr1 returns 0 on failure.
  if (dladdr1(address, &info, &map, RTLD_DL_LINKMAP) == 0) return nullptr;
  return map;
}

ObjectId ProgramObject() {
  static ObjectId program = [] {
    void* handle = dlopen(nullptr, RTLD_NOW);
    void* map = nullptr;
    if (handle) {
      dlinfo(handle, RTLD_DI_LINKMAP, &map);
      // Closing at once is fine: the program stays mapped for the whole process, so its map entry
      // remains valid and can be cached.
      dlclose(handle);
    }
    return static_cast<ObjectId>(map);
  }();
  return program;
}

// Returns one handle per object, however often it is asked. A pin is only ever added here. The
// object must still be loaded, because its name is read through the map entry.
HMODULE HandleForObject(ObjectId object, bool pinned) {
  Table& t = TheTable();
  for (std::size_t i = 0; i < t.slots.size(); ++i) {
    Slot& s = t.slots[i];
    if (s.record && s.record->object == object) {
      s.record->pinned = s.record->pinned || pinned;
      return Encode(i, s.generation);
    }
  }
  ModuleRecord record;
  record.object = object;
  record.pinned = pinned;
  const auto* map = static_cast<const link_map*>(object);
  if (object == ProgramObject() || !map->l_name || map->l_name[0] == '\0') {
    char path[4096];
    const ssize_t n = readlink("/proc/self/exe", path, sizeof(path) - 1);
    record.path = n > 0 ? std::string(path, static_cast<std::size_t>(n)) : std::string();
  } else {
    char resolved[PATH_MAX];
    // If the path cannot be resolved, the linker's own name is used as it stands.
    record.path = realpath(map->l_name, resolved) ? resolved : map->l_name;
  }
  std::size_t index = t.slots.size();
  for (std::size_t i = 0; i < t.slots.size(); ++i) {
    if (!t.slots[i].record) {
      index = i;
      break;
    }
  }
  // Growing the vector can move all records, which invalidates every ModuleRecord pointer obtained
  // earlier.
  if (index == t.slots.size()) t.slots.emplace_back();
  t.slots[index].record = std::move(record);
  return Encode(index, t.slots[index].generation);
}

ModuleRecord* Find(HMODULE module) {
  if (!module) {
    // Null means the program, whose record may be created here, so even a lookup can grow the
    // table.
    module = HandleForObject(ProgramObject(), true);
  }
  std::size_t index = 0;
  std::uint32_t generation = 0;
  Table& t = TheTable();
  if (!Decode(module, index, generation) || index >= t.slots.size()) return nullptr;
  Slot& s = t.slots[index];
  // The slot may have been emptied or reused since the handle was made; the generation tells a
  // stale handle from a current one.
  if (!s.record || (s.generation & 0xFFFFu) != generation) return nullptr;
  return &*s.record;
}

void Remove(HMODULE module) {
  std::size_t index = 0;
  std::uint32_t generation = 0;
  Table& t = TheTable();
  if (!Decode(module, index, generation) || index >= t.slots.size()) return;
  Slot& s = t.slots[index];
  s.record.reset();
  ++s.generation;
  if ((s.generation & 0xFFFFu) == 0) s.generation = 1;  // generation 0 never names a live record
}

const ResourceEntry* FindResourceEntry(ObjectId object, WORD type, WORD id, bool& type_found) {
  type_found = false;
  for (Registration& r : TheTable().registrations) {
    // An owner that cannot be resolved yet stays null and is tried again at the next lookup.
    if (!r.object) r.object = ObjectOfAddress(r.entries);
    if (r.object != object) continue;
    for (std::size_t i = 0; i < r.count; ++i) {
      if (r.entries[i].type != type) continue;
      // Stays set across all of the object's tables, so the caller can tell an unknown type from
      // an unknown id.
      type_found = true;
      if (r.entries[i].id == id) return &r.entries[i];
    }
  }
  return nullptr;
}

bool IsRegisteredEntry(const ResourceEntry* entry) {
  for (const Registration& r : TheTable().registrations) {
    if (entry >= r.entries && entry < r.entries + r.count) return true;
  }
  return false;
}

}  // namespace winplat::module

namespace winplat {

ResourceTableRegistration::ResourceTableRegistration(const ResourceEntry* entries, std::size_t count)
    : m_entries(entries) {
  // This can run inside the dlopen of LoadLibraryA, where the same thread already holds the lock;
  // the lock being recursive makes that work.
  std::lock_guard lock(module::LoaderLock());
  module::TheTable().registrations.push_back({entries, count, nullptr});
}

ResourceTableRegistration::~ResourceTableRegistration() {
  std::lock_guard lock(module::LoaderLock());
  auto& regs = module::TheTable().registrations;
  for (auto it = regs.begin(); it != regs.end(); ++it) {
    if (it->entries == m_entries) {
      // Once erased, the table's entries are no longer found or accepted as registered. The loop
      // must stop because the iterator is invalid.
      regs.erase(it);
      break;
    }
  }
}

}  // namespace winplat
