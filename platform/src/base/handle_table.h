// The typed table behind every kernel HANDLE of the layer.
#pragma once

#include <winplat/types.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

namespace winplat {

// Kinds of kernel object. A handle looked up as the wrong kind is as bad as
// a stale one: ERROR_INVALID_HANDLE.
enum class ObjectKind : std::uint8_t {
  Event,
  Thread,
  File,
  CommPort,
  FileMapping,
  Other,
};

// Base of every object reachable through a HANDLE. Objects are shared: a
// thread blocked on an object keeps it alive even if its handle is closed.
class KernelObject {
 public:
  explicit KernelObject(ObjectKind kind) : m_kind(kind) {}
  virtual ~KernelObject() = default;
  KernelObject(const KernelObject&) = delete;
  KernelObject& operator=(const KernelObject&) = delete;

  ObjectKind Kind() const { return m_kind; }

  // Called once, outside the table's lock, when CloseHandle removes the
  // object's handle. Objects that must give up an outside resource at once
  // (a port another opener waits for) do it here rather than in the
  // destructor, which runs only when the last reference is gone.
  virtual void OnHandleClosed() {}

 private:
  ObjectKind m_kind;
};

// Handles are (generation, slot) pairs encoded in a non-null value that is
// never INVALID_HANDLE_VALUE and is a multiple of 4, like the original's.
// A slot is reused only with a new generation, so a stale handle never
// reaches a newer object.
class HandleTable {
 public:
  static HandleTable& Instance();

  HANDLE Insert(std::shared_ptr<KernelObject> object);

  // The object, or null with the last error set to ERROR_INVALID_HANDLE.
  std::shared_ptr<KernelObject> Lookup(HANDLE handle) const;

  // The object as T (T::kKind names its kind), or null with
  // ERROR_INVALID_HANDLE for a stale handle or one of another kind.
  template <class T>
  std::shared_ptr<T> LookupAs(HANDLE handle) const;

  // Removes the handle; false with ERROR_INVALID_HANDLE if it was not valid.
  bool Close(HANDLE handle);

  // Number of open handles, for leak checks in tests.
  std::size_t Count() const;

 private:
  struct Slot {
    std::uint32_t generation = 0;
    std::shared_ptr<KernelObject> object;
  };
  bool Decode(HANDLE handle, std::size_t& index, std::uint32_t& generation) const;

  mutable std::mutex m_mutex;
  std::vector<Slot> m_slots;
  std::vector<std::size_t> m_free;
  std::size_t m_count = 0;
};

void SetInvalidHandleError();

template <class T>
std::shared_ptr<T> HandleTable::LookupAs(HANDLE handle) const {
  std::shared_ptr<KernelObject> object = Lookup(handle);
  if (!object) return nullptr;
  if (object->Kind() != T::kKind) {
    SetInvalidHandleError();
    return nullptr;
  }
  return std::static_pointer_cast<T>(object);
}

}  // namespace winplat
