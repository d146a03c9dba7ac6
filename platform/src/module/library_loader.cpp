// LoadLibraryA, FreeLibrary, GetProcAddress, GetModuleHandleA, GetModuleFileNameA, SetErrorMode, procedure instances.
#include <winplat/base.h>
#include <winplat/errors.h>
#include <winplat/module.h>

#include "module/module_table.h"

#include <dlfcn.h>
#include <link.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdlib>
#include <cstring>

namespace {

using winplat::module::LoaderLock;
using winplat::module::ModuleRecord;
using winplat::module::ObjectId;
using EntryPoint = BOOL (*)(HINSTANCE, DWORD, LPVOID);

std::atomic<UINT> g_error_mode{0};

std::string Lower(std::string s) {
  // tolower is undefined for negative values, which a plain char above 0x7F may be, hence the
  // unsigned char step.
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

bool EndsWith(const std::string& s, const char* suffix) {
  const std::size_t n = std::strlen(suffix);
  // The length test comes first: without it s.size() - n would wrap for a short string. The
  // comparison is case-sensitive, so MapLibraryFileName lowercases first.
  return s.size() >= n && s.compare(s.size() - n, n, suffix) == 0;
}

std::string ProgramDirectory() {
  char path[4096];
  const ssize_t n = readlink("/proc/self/exe", path, sizeof(path) - 1);
  if (n <= 0) return {};
  // readlink does not terminate the string; its return value is the only length.
  std::string p(path, static_cast<std::size_t>(n));
  const std::size_t slash = p.rfind('/');
  return slash == std::string::npos ? std::string() : p.substr(0, slash);
}

// Order is priority, since LoadLibraryA takes the first directory holding the file: the program's
// own, its sibling lib, then the entries of WINPLAT_LIBRARY_PATH.
std::vector<std::string> SearchDirectories() {
  std::vector<std::string> dirs;
  const std::string program_dir = ProgramDirectory();
  if (!program_dir.empty()) {
    dirs.push_back(program_dir);
    dirs.push_back(program_dir + "/../lib");
  }
  if (const char* list = std::getenv("WINPLAT_LIBRARY_PATH")) {
    std::string s(list);
    std::size_t start = 0;
    while (start <= s.size()) {
      std::size_t colon = s.find(':', start);
      if (colon == std::string::npos) colon = s.size();
      // Empty pieces are skipped: "/a::/b" gives "/a" and "/b", and an empty piece does not stand
      // for the current directory.
      if (colon > start) dirs.push_back(s.substr(start, colon - start));
      start = colon + 1;
    }
  }
  return dirs;
}

bool IsRegularFile(const std::string& path) {
  struct stat st;
  // stat follows symbolic links, so a link to a library counts while a directory of that name does
  // not.
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

ObjectId ObjectOfHandle(void* handle) {
  void* map = nullptr;
  // dlinfo returns 0 on success. The link map pointer is the same identity ObjectOfAddress gives,
  // so the two can be compared directly.
  if (dlinfo(handle, RTLD_DI_LINKMAP, &map) != 0) return nullptr;
  return map;
}

// A symbol of the object itself: dlsym also searches the object's
// dependencies, whose exports are not the module's.
void* OwnSymbol(void* handle, ObjectId object, const char* name) {
  void* symbol = dlsym(handle, name);
  // Without the owner check a library lacking DllMain could have a dependency's DllMain run in its
  // place.
  if (!symbol || winplat::module::ObjectOfAddress(symbol) != object) return nullptr;
  return symbol;
}

// A dynamic-linker handle for a record's object, for symbol lookups. The
// caller closes it.
void* OpenForLookup(const ModuleRecord& record) {
  if (record.object == winplat::module::ProgramObject()) return dlopen(nullptr, RTLD_NOW);
  // RTLD_NOLOAD yields a handle only if the object is already mapped, and that handle still counts
  // as a reference.
  return dlopen(record.path.c_str(), RTLD_NOW | RTLD_NOLOAD);
}

// Whether a loaded object's base name is `wanted` ("libwinplat.so"), or that
// name with a version after it ("libwinplat.so.0"): a library linked at
// start-up is loaded under its versioned name.
bool IsFileOrVersionOf(const std::string& base, const std::string& wanted) {
  if (base.compare(0, wanted.size(), wanted) != 0) return false;
  if (base.size() == wanted.size()) return true;
  if (base[wanted.size()] != '.' || base.size() == wanted.size() + 1) return false;
  return std::all_of(base.begin() + static_cast<std::ptrdiff_t>(wanted.size()), base.end(),
                     [](char c) { return c == '.' || std::isdigit(static_cast<unsigned char>(c)); });
}

// The loaded object whose file name is `file_name` (or a version of it), case-insensitively.
ObjectId FindLoadedObject(const std::string& file_name) {
  struct Search {
    std::string wanted;
    ObjectId found = nullptr;
  } search{Lower(file_name)};
  for (link_map* map = static_cast<link_map*>(const_cast<void*>(winplat::module::ProgramObject())); map;
       map = map->l_next) {
    if (!map->l_name || map->l_name[0] == '\0') continue;
    const char* slash = std::strrchr(map->l_name, '/');
    const std::string base = Lower(slash ? slash + 1 : map->l_name);
    if (IsFileOrVersionOf(base, search.wanted)) return map;
  }
  return search.found;
}

// Drops the last LoadLibraryA reference. The record goes unless the object
// stays mapped (linked at start-up or held by another library): a record
// must never outlive its object, whose identity a later load may reuse.
void Unload(HMODULE module, void* handle) {
  ModuleRecord* record = winplat::module::Find(module);
  const std::string path = record ? record->path : std::string();
  dlclose(handle);
  // Probes whether anything else still holds the object. The probe takes a reference of its own,
  // so it is closed at once.
  void* still = path.empty() ? nullptr : dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
  if (still) {
    dlclose(still);
    // Only a record both pinned and still mapped is kept, leaving its handle valid; otherwise
    // Remove makes the handle stale.
    if (record && record->pinned) return;
  }
  winplat::module::Remove(module);
}

}  // namespace

namespace winplat {

// Gives the on-disk name for a module name, or an empty string if it is unusable: "Foo.DLL" and
// "foo" give "libfoo.so", "Bar.so" gives "bar.so", ".dll" gives nothing. Names with a path
// separator are refused, so callers cannot step outside the search directories. The result is
// lowercase, so library files must be named in lowercase to be loaded.
std::string MapLibraryFileName(const char* name) {
  if (!name || !*name) return {};
  std::string s(name);
  if (s.find('/') != std::string::npos || s.find('\\') != std::string::npos) return {};
  s = Lower(s);
  if (EndsWith(s, ".so")) return s;
  if (EndsWith(s, ".dll")) s.resize(s.size() - 4);
  if (s.empty()) return {};
  return "lib" + s + ".so";
}

HMODULE ModuleHandleFromAddress(const void* address) {
  std::lock_guard lock(LoaderLock());
  const ObjectId object = module::ObjectOfAddress(address);
  if (!object) {
    SetLastError(ERROR_MOD_NOT_FOUND);
    return nullptr;
  }
  // An object found by address that LoadLibraryA has not loaded was loaded
  // at start-up (or by someone else) and stays.
  const HMODULE h = module::HandleForObject(object, false);
  ModuleRecord* record = module::Find(h);
  if (record && record->load_count == 0) record->pinned = true;
  return h;
}

}  // namespace winplat

extern "C" {

HMODULE LoadLibraryA(LPCSTR name) {
  const std::string file_name = winplat::MapLibraryFileName(name);
  if (file_name.empty()) {
    SetLastError(ERROR_MOD_NOT_FOUND);
    return nullptr;
  }
  // The file search touches no table state and so runs before the lock is taken.
  std::string path;
  for (const std::string& dir : SearchDirectories()) {
    const std::string candidate = dir + "/" + file_name;
    if (IsRegularFile(candidate)) {
      path = candidate;
      break;
    }
  }
  if (path.empty()) {
    SetLastError(ERROR_MOD_NOT_FOUND);
    return nullptr;
  }

  std::lock_guard lock(LoaderLock());
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    // A library that needs one that is missing is "not found", as the
    // original reports a missing dependency; anything else is a bad file.
    const char* why = dlerror();
    // The linker's message names the file it could not open: if liba.so needs an absent libb.so,
    // the text mentions libb.so and not the requested file.
    const bool missing_dependency = why && std::strstr(why, "cannot open shared object file") &&
                                    !std::strstr(why, file_name.c_str());
    SetLastError(missing_dependency ? ERROR_MOD_NOT_FOUND : ERROR_BAD_FORMAT);
    return nullptr;
  }
  const ObjectId object = ObjectOfHandle(handle);
  if (!object) {
    dlclose(handle);
    SetLastError(ERROR_BAD_FORMAT);
    return nullptr;
  }
  // Passing false adds no pin, but a pin set earlier stays.
  const HMODULE module = winplat::module::HandleForObject(object, false);
  ModuleRecord* record = winplat::module::Find(module);
  // A repeated load does not run DllMain again; the dlopen just made is kept as the extra
  // reference.
  if (record->load_count > 0) {
    // One dlopen reference per LoadLibraryA reference: FreeLibrary drops one.
    ++record->load_count;
    return module;
  }
  // Handle and count are set before DllMain runs, so if it loads its own library again that call
  // only raises the count.
  record->dl_handle = handle;
  record->load_count = 1;
  auto entry = reinterpret_cast<EntryPoint>(OwnSymbol(handle, object, "DllMain"));
  if (entry && !entry(module, DLL_PROCESS_ATTACH, nullptr)) {
    entry(module, DLL_PROCESS_DETACH, nullptr);
    // The entry point may have loaded others and moved the table: look again.
    record = winplat::module::Find(module);
    if (record) {
      // Clears the load state first, so that a pinned record surviving Unload looks like one
      // LoadLibraryA never loaded.
      record->load_count = 0;
      record->dl_handle = nullptr;
    }
    Unload(module, handle);
    // Set last, because the entry point and the unloading may change the error code.
    SetLastError(ERROR_DLL_INIT_FAILED);
    return nullptr;
  }
  return module;
}

// Drops one reference. After two loads the first call only lowers the count from 2 to 1; the
// second brings it to 0, runs DllMain for detach and unloads.
BOOL FreeLibrary(HMODULE module) {
  std::lock_guard lock(LoaderLock());
  // Find would take null to mean the program, so null has to be refused beforehand.
  if (!module) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  ModuleRecord* record = winplat::module::Find(module);
  if (!record) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  if (record->load_count == 0) return TRUE;  // the program, or a library loaded at start-up
  void* handle = record->dl_handle;
  if (--record->load_count > 0) {
    dlclose(handle);
    return TRUE;
  }
  auto entry = reinterpret_cast<EntryPoint>(OwnSymbol(handle, record->object, "DllMain"));
  // Detach must run before Unload calls dlclose, which may unmap the entry point's code.
  if (entry) entry(module, DLL_PROCESS_DETACH, nullptr);
  record = winplat::module::Find(module);  // the entry point may have loaded others
  // The handle is about to be closed. A pinned record that stays must not keep it; GetProcAddress
  // then opens a temporary one.
  if (record) record->dl_handle = nullptr;
  Unload(module, handle);
  return TRUE;
}

FARPROC GetProcAddress(HMODULE module, LPCSTR name) {
  std::lock_guard lock(LoaderLock());
  ModuleRecord* record = winplat::module::Find(module);
  if (!record) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  // Values below 0x10000 are ordinals, not pointers, and must be ruled out before *name is read.
  // Lookup by ordinal is not supported.
  if (!name || (reinterpret_cast<std::uintptr_t>(name) >> 16) == 0 || !*name) {
    SetLastError(ERROR_PROC_NOT_FOUND);
    return nullptr;
  }
  void* handle = record->dl_handle ? record->dl_handle : OpenForLookup(*record);
  void* symbol = handle ? OwnSymbol(handle, record->object, name) : nullptr;
  // Closes only a temporary handle; the record's own belongs to the LoadLibraryA references. The
  // object was mapped before the temporary open, so the symbol outlives this close.
  if (handle && handle != record->dl_handle) dlclose(handle);
  if (!symbol) {
    SetLastError(ERROR_PROC_NOT_FOUND);
    return nullptr;
  }
  return reinterpret_cast<FARPROC>(symbol);
}

// Takes no reference, so a FreeLibrary on the result would drop one that belongs to another
// caller.
HMODULE GetModuleHandleA(LPCSTR name) {
  std::lock_guard lock(LoaderLock());
  if (!name) return winplat::module::HandleForObject(winplat::module::ProgramObject(), true);
  const std::string file_name = winplat::MapLibraryFileName(name);
  const ObjectId object = file_name.empty() ? nullptr : FindLoadedObject(file_name);
  if (!object) {
    SetLastError(ERROR_MOD_NOT_FOUND);
    return nullptr;
  }
  const HMODULE h = winplat::module::HandleForObject(object, false);
  ModuleRecord* record = winplat::module::Find(h);
  // An object that LoadLibraryA did not load is pinned, so a later load and free can leave its
  // record in place.
  if (record->load_count == 0) record->pinned = true;
  return h;
}

DWORD GetModuleFileNameA(HMODULE module, LPSTR buffer, DWORD size) {
  std::string path;
  {
    std::lock_guard lock(LoaderLock());
    ModuleRecord* record = winplat::module::Find(module);
    if (!record) {
      SetLastError(ERROR_MOD_NOT_FOUND);
      return 0;
    }
    // Copied under the lock, since another thread may remove the record once it is released.
    path = record->path;
  }
  if (!buffer || size == 0) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  // The terminator needs a byte too: a 10-character path fits a size of 11 and returns 10. With
  // size 10, nine characters and the terminator are written and 10 is returned, so a result equal
  // to size means truncation.
  if (path.size() >= size) {
    std::memcpy(buffer, path.data(), size - 1);
    buffer[size - 1] = '\0';
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return size;
  }
  std::memcpy(buffer, path.c_str(), path.size() + 1);
  return static_cast<DWORD>(path.size());
}

// The exchange is atomic, so each caller gets exactly the value it replaced without taking the
// loader lock.
UINT SetErrorMode(UINT mode) { return g_error_mode.exchange(mode); }

FARPROC MakeProcInstance(FARPROC proc, HINSTANCE /*instance*/) { return proc; }

void FreeProcInstance(FARPROC /*proc*/) {}

}  // extern "C"
