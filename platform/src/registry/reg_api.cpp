// The Reg* functions: opened keys as opaque HKEYs over the registry file.
#include <winplat/registry.h>

#include "registry/reg_store.h"
#include "registry/reg_text.h"

#include <cstring>
#include <mutex>
#include <optional>
#include <vector>

namespace winplat {
namespace {

// Serves the registry calls from a tree of keys that the store reads or changes as a whole. An
// HKEY is a predefined root or a table entry holding a path of names; a call turns it into that
// path and finds the key anew in the tree. Reads use a snapshot that is kept alive for the length
// of the call. Changes run as a callback inside RegistryStore::Modify, which sets `changed` and
// returns the error code. ExportRegistry and ImportRegistry bypass the handles and exchange text
// with the same tree.
constexpr LONG Code(DWORD code) { return static_cast<LONG>(code); }

// An opened key is remembered by its path, root first, in the names' written
// case; the file is read afresh on every call, so a key deleted by someone
// else is noticed (ERROR_KEY_DELETED) rather than kept alive.
using KeyPath = std::vector<std::string>;

// Handles are (generation, slot) pairs above 2^32, so they never meet the
// predefined roots, null, or a stale handle of an earlier generation.
class KeyTable {
 public:
  static KeyTable& Instance() {
    static KeyTable table;
    return table;
  }

  // Takes over a closed slot before growing the table. The generation rises on every insertion, so
  // an old handle to the same slot stops matching.
  HKEY Insert(KeyPath path) {
    std::lock_guard lock(m_mutex);
    std::size_t index;
    if (!m_free.empty()) {
      index = m_free.back();
      m_free.pop_back();
    } else {
      index = m_slots.size();
      m_slots.emplace_back();
    }
    Slot& slot = m_slots[index];
    // Stays within 31 bits and skips 0, which Find rejects: after 0x7FFFFFFF comes 1.
    slot.generation = (slot.generation + 1) & 0x7FFFFFFFu;
    if (slot.generation == 0) slot.generation = 1;
    slot.path = std::move(path);
    // The first slot in generation 1 gives 0x100000004, the third in generation 3 gives
    // 0x30000000C. The index is stored plus one so that the low half is not 0, and the shift
    // leaves the two lowest bits clear for Find to check. The upper half needs a 64-bit uintptr_t.
    std::uintptr_t value = (static_cast<std::uintptr_t>(slot.generation) << 32) | ((index + 1) << 2);
    return reinterpret_cast<HKEY>(value);
  }

  bool Lookup(HKEY key, KeyPath& path) const {
    std::lock_guard lock(m_mutex);
    const Slot* slot = Find(key);
    if (slot == nullptr) return false;
    // Copied under the mutex, so the caller's path stays good when another thread closes the key.
    path = *slot->path;
    return true;
  }

  bool Close(HKEY key) {
    std::lock_guard lock(m_mutex);
    Slot* slot = const_cast<Slot*>(Find(key));
    if (slot == nullptr) return false;
    // The empty path is what makes the handle invalid from here on, as the generation changes only
    // at the next Insert. A second close therefore fails and cannot put the slot on the free list
    // twice.
    slot->path.reset();
    m_free.push_back(static_cast<std::size_t>(slot - m_slots.data()));
    return true;
  }

 private:
  struct Slot {
    // Survives closing, so that the next use of the slot can count on from it.
    std::uint32_t generation = 0;
    std::optional<KeyPath> path;
  };

  // The caller holds m_mutex and uses the result only under it, since Insert may move the slots
  // when the vector grows.
  const Slot* Find(HKEY key) const {
    auto value = reinterpret_cast<std::uintptr_t>(key);
    if ((value & 3) != 0) return nullptr;
    // Undoes Insert's packing: a low half of 4 gives 1, which is the slot at position 0.
    std::size_t index = static_cast<std::size_t>((value & 0xFFFFFFFFu) >> 2);
    auto generation = static_cast<std::uint32_t>(value >> 32);
    if (index == 0 || index > m_slots.size() || generation == 0) return nullptr;
    const Slot& slot = m_slots[index - 1];
    // Refuses a handle from an earlier use of the slot, and one whose slot is closed and not
    // reused yet.
    if (slot.generation != generation || !slot.path) return nullptr;
    return &slot;
  }

  mutable std::mutex m_mutex;
  std::vector<Slot> m_slots;
  std::vector<std::size_t> m_free;
};

// The roots have no table entry, so they are told apart by value.
bool IsRoot(HKEY key) { return key == HKEY_LOCAL_MACHINE || key == HKEY_CURRENT_USER; }

// `path` starts with the root's name because the roots are looked up by name below the top of the
// tree, like other keys. A handle that is neither a root nor open gives ERROR_INVALID_HANDLE.
LONG ResolveKey(HKEY key, KeyPath& path) {
  if (key == HKEY_LOCAL_MACHINE) {
    path = {std::string(kLocalMachineName)};
  } else if (key == HKEY_CURRENT_USER) {
    path = {std::string(kCurrentUserName)};
  } else if (!KeyTable::Instance().Lookup(key, path)) {
    return Code(ERROR_INVALID_HANDLE);
  }
  return Code(ERROR_SUCCESS);
}

// Names must survive a trip through the file: one line, at most 255 bytes.
bool IsStorableName(std::string_view name) {
  if (name.size() > 255) return false;
  for (char c : name) {
    // Without the cast, bytes from 0x80 up would be negative where char is signed and be refused
    // as control characters.
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) return false;
  }
  return true;
}

LONG SplitSubKey(LPCSTR sub_key, KeyPath& parts) {
  // A null sub_key counts as an empty one.
  if (!SplitKeyPath(sub_key == nullptr ? "" : sub_key, parts)) return Code(ERROR_BAD_PATHNAME);
  return Code(ERROR_SUCCESS);
}

// A template, so that constant snapshots and the changeable tree of Modify share one lookup.
template <class Tree>
auto FindOpened(Tree& tree, const KeyPath& path) {
  return FindPath(tree, path);
}

// A read of the key an HKEY stands for; the tree keeps `key` alive.
struct KeyRead {
  LONG error = Code(ERROR_SUCCESS);
  std::shared_ptr<const RegKey> tree;
  // Points into `tree` and is null whenever `error` is set, so check `error` first.
  const RegKey* key = nullptr;
};

KeyRead ReadKey(HKEY key) {
  KeyRead read;
  KeyPath path;
  if ((read.error = ResolveKey(key, path)) != ERROR_SUCCESS) return read;
  if ((read.error = RegistryStore::Snapshot(read.tree).error) != ERROR_SUCCESS) return read;
  read.key = FindOpened(*read.tree, path);
  // The handle's key is gone: someone deleted it after it was opened.
  if (read.key == nullptr) read.error = Code(ERROR_KEY_DELETED);
  return read;
}

// Copies a value's bytes by the sizing rules of RegQueryValueExA.
LONG CopyData(const RegValue& value, LPDWORD type, LPBYTE data, LPDWORD size) {
  if (data != nullptr && size == nullptr) return Code(ERROR_INVALID_PARAMETER);
  // Written before the size check, so the caller learns the type even with ERROR_MORE_DATA.
  if (type != nullptr) *type = value.type;
  if (size == nullptr) return Code(ERROR_SUCCESS);
  auto needed = static_cast<DWORD>(value.data.size());
  // A 10-byte value and a 4-byte buffer set *size to 10 and copy nothing. With null data the same
  // size comes back with success, which is how a caller asks for it.
  if (data != nullptr && *size < needed) {
    *size = needed;
    return Code(ERROR_MORE_DATA);
  }
  // An empty value may have a null data pointer, which memcpy must not be given.
  if (data != nullptr && needed > 0) std::memcpy(data, value.data.data(), needed);
  *size = needed;
  return Code(ERROR_SUCCESS);
}

// *result is nulled before anything can fail and set only at the end, so every later error leaves
// a null handle. The handle is remembered with the names as the tree stores them, not as the
// caller wrote them.
LONG OpenOrCreate(HKEY key, LPCSTR sub_key, bool create, PHKEY result, LPDWORD disposition) {
  if (result == nullptr) return Code(ERROR_INVALID_PARAMETER);
  *result = nullptr;
  KeyPath path;
  KeyPath parts;
  if (LONG error = ResolveKey(key, path); error != ERROR_SUCCESS) return error;
  if (LONG error = SplitSubKey(sub_key, parts); error != ERROR_SUCCESS) return error;
  KeyPath opened;
  bool any_created = false;
  if (!create) {
    KeyRead read = ReadKey(key);
    if (read.error != ERROR_SUCCESS) return read.error;
    const RegKey* base = read.key;
    opened = path;
    for (const std::string& part : parts) {
      base = base->FindSubkey(part);
      // A missing part ends the open; nothing is created on this branch.
      if (base == nullptr) return Code(ERROR_FILE_NOT_FOUND);
      opened.push_back(base->Name());
    }
  } else {
    // All parts are checked before the store is touched, so a bad last name does not leave the
    // earlier ones created.
    for (const std::string& part : parts) {
      if (!IsStorableName(part)) return Code(ERROR_INVALID_PARAMETER);
    }
    StoreStatus status = RegistryStore::Modify([&](RegKey& tree, bool& changed) -> LONG {
      RegKey* base = FindOpened(tree, path);
      if (base == nullptr) return Code(ERROR_KEY_DELETED);
      opened = path;
      for (const std::string& part : parts) {
        bool created = false;
        base = &base->EnsureSubkey(part, &created);
        // One new part is enough: opening A\B\C when only A exists makes B and C and reports
        // REG_CREATED_NEW_KEY.
        any_created = any_created || created;
        opened.push_back(base->Name());
      }
      // When every part existed already, the store is told that nothing changed.
      changed = any_created;
      return Code(ERROR_SUCCESS);
    });
    // Returns before Insert, so a failed store leaves no handle behind.
    if (status.error != ERROR_SUCCESS) return status.error;
    if (disposition != nullptr) *disposition = any_created ? REG_CREATED_NEW_KEY : REG_OPENED_EXISTING_KEY;
  }
  *result = KeyTable::Instance().Insert(std::move(opened));
  return Code(ERROR_SUCCESS);
}

// Runs a change on the key an HKEY stands for.
LONG ModifyKey(HKEY key, const std::function<LONG(RegKey&, bool&)>& change) {
  // The handle is resolved before Modify starts. If its key is gone from the tree, `change` is not
  // called and the result is ERROR_KEY_DELETED.
  KeyPath path;
  if (LONG error = ResolveKey(key, path); error != ERROR_SUCCESS) return error;
  return RegistryStore::Modify([&](RegKey& tree, bool& changed) -> LONG {
           RegKey* target = FindOpened(tree, path);
           if (target == nullptr) return Code(ERROR_KEY_DELETED);
           return change(*target, changed);
         })
      .error;
}

// The types whose data RegSetValueExA ends with a zero byte.
bool IsStringType(DWORD type) { return type == REG_SZ || type == REG_EXPAND_SZ || type == REG_MULTI_SZ; }

}  // namespace
}  // namespace winplat

using namespace winplat;

extern "C" {

// The options and the access mask are ignored: a handle opened for reading can also be written
// through.
LONG RegOpenKeyExA(HKEY key, LPCSTR sub_key, DWORD, REGSAM, PHKEY result) {
  return OpenOrCreate(key, sub_key, false, result, nullptr);
}

LONG RegOpenKeyA(HKEY key, LPCSTR sub_key, PHKEY result) {
  return OpenOrCreate(key, sub_key, false, result, nullptr);
}

// Class, options, access mask and security attributes are accepted but have no effect.
LONG RegCreateKeyExA(HKEY key, LPCSTR sub_key, DWORD, LPSTR, DWORD, REGSAM, LPSECURITY_ATTRIBUTES,
                     PHKEY result, LPDWORD disposition) {
  return OpenOrCreate(key, sub_key, true, result, disposition);
}

LONG RegCreateKeyA(HKEY key, LPCSTR sub_key, PHKEY result) {
  return OpenOrCreate(key, sub_key, true, result, nullptr);
}

LONG RegCloseKey(HKEY key) {
  // Closing a root succeeds and does nothing, so the root stays usable.
  if (IsRoot(key)) return Code(ERROR_SUCCESS);
  return KeyTable::Instance().Close(key) ? Code(ERROR_SUCCESS) : Code(ERROR_INVALID_HANDLE);
}

LONG RegQueryValueExA(HKEY key, LPCSTR value_name, LPDWORD, LPDWORD type, LPBYTE data, LPDWORD size) {
  KeyRead read = ReadKey(key);
  if (read.error != ERROR_SUCCESS) return read.error;
  const RegKey* found = read.key;
  // A null name is read as the empty name, the same as when setting or deleting a value.
  const RegValue* value = found->FindValue(value_name == nullptr ? "" : value_name);
  if (value == nullptr) return Code(ERROR_FILE_NOT_FOUND);
  return CopyData(*value, type, data, size);
}

LONG RegSetValueExA(HKEY key, LPCSTR value_name, DWORD, DWORD type, const BYTE* data, DWORD size) {
  std::string name = value_name == nullptr ? "" : value_name;
  if (!IsStorableName(name)) return Code(ERROR_INVALID_PARAMETER);
  if (data == nullptr && size > 0) return Code(ERROR_INVALID_PARAMETER);
  // With null data the size is 0 by the check above, so the range is empty and no pointer is read.
  std::vector<BYTE> bytes(data, data + (data == nullptr ? 0 : size));
  // A string passed as 2 bytes without its terminator is stored as 3, and an empty one as a single
  // zero byte. Queries then report the stored size, not the one passed here.
  if (IsStringType(type) && (bytes.empty() || bytes.back() != 0)) bytes.push_back(0);
  return ModifyKey(key, [&](RegKey& target, bool& changed) -> LONG {
    const RegValue* old = target.FindValue(name);
    // Writing the same type and bytes again succeeds without counting as a change. The comparison
    // uses the bytes after the terminator was added.
    changed = old == nullptr || old->type != type || old->data != bytes;
    if (changed) target.SetValue(name, type, bytes);
    return Code(ERROR_SUCCESS);
  });
}

LONG RegDeleteValueA(HKEY key, LPCSTR value_name) {
  std::string name = value_name == nullptr ? "" : value_name;
  return ModifyKey(key, [&](RegKey& target, bool& changed) -> LONG {
    // Deleting a missing value is an error and leaves `changed` false.
    changed = target.DeleteValue(name);
    return changed ? Code(ERROR_SUCCESS) : Code(ERROR_FILE_NOT_FOUND);
  });
}

LONG RegDeleteKeyA(HKEY key, LPCSTR sub_key) {
  KeyPath parts;
  if (LONG error = SplitSubKey(sub_key, parts); error != ERROR_SUCCESS) return error;
  // An empty path would name the opened key itself, which cannot be deleted this way; it would
  // also leave no last part to split off below.
  if (parts.empty()) return Code(ERROR_BAD_PATHNAME);
  return ModifyKey(key, [&](RegKey& target, bool& changed) -> LONG {
    // For A\B\C the holder is A\B and C is deleted from it. A missing holder and a missing last
    // part give the same error.
    KeyPath parent(parts.begin(), parts.end() - 1);
    RegKey* holder = FindPath(target, parent);
    changed = holder != nullptr && holder->DeleteSubkey(parts.back());
    return changed ? Code(ERROR_SUCCESS) : Code(ERROR_FILE_NOT_FOUND);
  });
}

LONG RegEnumKeyExA(HKEY key, DWORD index, LPSTR name, LPDWORD name_size, LPDWORD, LPSTR class_name,
                   LPDWORD class_size, PFILETIME) {
  if (name == nullptr || name_size == nullptr) return Code(ERROR_INVALID_PARAMETER);
  KeyRead read = ReadKey(key);
  if (read.error != ERROR_SUCCESS) return read.error;
  const RegKey* found = read.key;
  // The index is a position in the snapshot this call took, so keys added or deleted between calls
  // can shift what it means.
  if (index >= found->Subkeys().size()) return Code(ERROR_NO_MORE_ITEMS);
  const std::string& sub = found->Subkeys()[index]->Name();
  // On entry *name_size counts the terminator, on return it does not: "Fonts" needs 6 and reports
  // 5. When the buffer is too small, *name_size is left as it was.
  if (sub.size() + 1 > *name_size) return Code(ERROR_MORE_DATA);
  std::memcpy(name, sub.c_str(), sub.size() + 1);
  *name_size = static_cast<DWORD>(sub.size());
  // No class is kept for a key, so it is reported as an empty string of length 0.
  if (class_name != nullptr && class_size != nullptr && *class_size > 0) class_name[0] = '\0';
  if (class_size != nullptr) *class_size = 0;
  return Code(ERROR_SUCCESS);
}

LONG RegEnumKeyA(HKEY key, DWORD index, LPSTR name, DWORD size) {
  // `size` is this function's own copy, so the caller does not get the name's length back.
  return RegEnumKeyExA(key, index, name, &size, nullptr, nullptr, nullptr, nullptr);
}

LONG RegEnumValueA(HKEY key, DWORD index, LPSTR name, LPDWORD name_size, LPDWORD, LPDWORD type,
                   LPBYTE data, LPDWORD data_size) {
  if (name == nullptr || name_size == nullptr) return Code(ERROR_INVALID_PARAMETER);
  // CopyData checks this too, but only after the name would have been written.
  if (data != nullptr && data_size == nullptr) return Code(ERROR_INVALID_PARAMETER);
  KeyRead read = ReadKey(key);
  if (read.error != ERROR_SUCCESS) return read.error;
  const RegKey* found = read.key;
  if (index >= found->Values().size()) return Code(ERROR_NO_MORE_ITEMS);
  const RegValue& value = found->Values()[index];
  if (value.name.size() + 1 > *name_size) return Code(ERROR_MORE_DATA);
  // The name is delivered before the data. If CopyData then returns ERROR_MORE_DATA, *name_size
  // already holds the length without terminator, so the caller must set it again before retrying.
  std::memcpy(name, value.name.c_str(), value.name.size() + 1);
  *name_size = static_cast<DWORD>(value.name.size());
  return CopyData(value, type, data, data_size);
}

}  // extern "C"

namespace winplat {

RegistryResult ExportRegistry(const std::string& key_path) {
  RegistryResult result;
  std::shared_ptr<const RegKey> tree;
  StoreStatus status = RegistryStore::Snapshot(tree);
  if (status.error != ERROR_SUCCESS) {
    result.error = status.error;
    result.parse_error = status.parse_error;
    return result;
  }
  // An empty path exports the whole tree.
  if (key_path.empty()) {
    result.text = FormatRegistry(*tree);
    return result;
  }
  KeyPath parts;
  if (!SplitKeyPath(key_path, parts)) {
    result.error = Code(ERROR_BAD_PATHNAME);
    return result;
  }
  std::string_view root = CanonicalRootName(parts[0]);
  if (root.empty()) {
    result.error = Code(ERROR_BAD_PATHNAME);
    return result;
  }
  // The root is replaced by its canonical name, because that is the name the walk below looks for.
  parts[0] = std::string(root);
  const RegKey* key = tree.get();
  std::string written;
  for (const std::string& part : parts) {
    key = key->FindSubkey(part);
    if (key == nullptr) {
      result.error = Code(ERROR_FILE_NOT_FOUND);
      return result;
    }
    // Builds the heading from the stored names, so the export shows their written case rather than
    // that of `key_path`.
    written += (written.empty() ? "" : "\\") + key->Name();
  }
  result.text = FormatRegistryKey(*key, written);
  return result;
}

RegistryResult ImportRegistry(const std::string& text, const std::string& source) {
  RegistryResult result;
  std::vector<RegTextOp> ops;
  // The whole text is parsed before the store is touched, so an error in the last line leaves the
  // registry unchanged. `source` only labels that error.
  if (auto error = ParseRegistryText(text, ops)) {
    result.error = Code(ERROR_BADDB);
    result.parse_error = RegistryParseError{source, error->line, error->message};
    return result;
  }
  StoreStatus status = RegistryStore::Modify([&](RegKey& tree, bool& changed) -> LONG {
    ApplyRegistryText(tree, ops);
    // Set without comparing, so an import that repeats what is already there still counts as a
    // change.
    changed = true;
    return Code(ERROR_SUCCESS);
  });
  result.error = status.error;
  result.parse_error = status.parse_error;
  return result;
}

}  // namespace winplat
