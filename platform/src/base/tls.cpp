// Thread-local storage indexes.
#include <winplat/base.h>

#include <pthread.h>

#include <array>
#include <atomic>
#include <mutex>
#include <cstdlib>
#include <new>

namespace {

// As many indexes as the original offers; a process that needs more is
// leaking them.
constexpr DWORD kSlotCount = 1088;

// Each index carries a generation. A thread's value counts only while it was
// stored under the index's current generation, so TlsFree (and a later
// TlsAlloc of the same index) makes every thread's old value read as null
// without visiting the threads.
struct Registry {
  std::mutex mutex;
  std::array<bool, kSlotCount> used{};
  std::array<std::atomic<std::uint32_t>, kSlotCount> generation{};
};

Registry& Slots() {
  static Registry* registry = new Registry();  // outlives threads that end after exit
  return *registry;
}

struct ThreadValue {
  std::uint32_t generation = 0;
  void* value = nullptr;
};
using ThreadValues = std::array<ThreadValue, kSlotCount>;

// A thread's values live on the heap, made on its first TlsSetValue: kept in
// the library's static thread-local block, 17 KB would stop a late dlopen of
// the layer. A pthread key frees them when the thread ends; key destructors
// run after those of thread_local objects, which may still use the values.
thread_local ThreadValues* t_values = nullptr;

void FreeThreadValues(void* values) {
  delete static_cast<ThreadValues*>(values);
  t_values = nullptr;
}

pthread_key_t ReclaimKey() {
  static const pthread_key_t key = [] {
    pthread_key_t k;
    if (pthread_key_create(&k, FreeThreadValues) != 0) std::abort();
    return k;
  }();
  return key;
}

// This thread's values, made on first use; null when memory is short.
ThreadValues* OwnValues() {
  if (t_values) return t_values;
  auto* values = new (std::nothrow) ThreadValues{};
  if (!values) return nullptr;
  if (pthread_setspecific(ReclaimKey(), values) != 0) {
    delete values;
    return nullptr;
  }
  t_values = values;
  return values;
}

bool ValidIndex(DWORD index, std::uint32_t& generation) {
  if (index >= kSlotCount) return false;
  Registry& registry = Slots();
  generation = registry.generation[index].load(std::memory_order_acquire);
  return (generation & 1u) != 0;  // odd generations are allocated
}

}  // namespace

extern "C" DWORD TlsAlloc() {
  Registry& registry = Slots();
  std::lock_guard lock(registry.mutex);
  for (DWORD i = 0; i < kSlotCount; ++i) {
    if (!registry.used[i]) {
      registry.used[i] = true;
      registry.generation[i].fetch_add(1, std::memory_order_acq_rel);  // even -> odd
      return i;
    }
  }
  SetLastError(ERROR_NO_MORE_ITEMS);
  return TLS_OUT_OF_INDEXES;
}

extern "C" BOOL TlsFree(DWORD index) {
  Registry& registry = Slots();
  std::lock_guard lock(registry.mutex);
  if (index >= kSlotCount || !registry.used[index]) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  registry.used[index] = false;
  registry.generation[index].fetch_add(1, std::memory_order_acq_rel);  // odd -> even
  return TRUE;
}

extern "C" LPVOID TlsGetValue(DWORD index) {
  std::uint32_t generation;
  if (!ValidIndex(index, generation)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  SetLastError(ERROR_SUCCESS);
  if (!t_values) return nullptr;  // this thread has stored nothing yet
  const ThreadValue& slot = (*t_values)[index];
  return slot.generation == generation ? slot.value : nullptr;
}

extern "C" BOOL TlsSetValue(DWORD index, LPVOID value) {
  std::uint32_t generation;
  if (!ValidIndex(index, generation)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  ThreadValues* values = OwnValues();
  if (!values) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return FALSE;
  }
  (*values)[index] = ThreadValue{generation, value};
  return TRUE;
}
