// The replaced operator new and delete: malloc and free, counted while counting is on.
#include "counting_allocator.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <new>

namespace {

std::atomic<bool> g_counting{false};
std::atomic<long> g_allocations{0};

// Per thread as well, in fixed slots (a count must not allocate): the first 64 threads that
// allocate while counting is on.
struct ThreadSlot {
  std::atomic<int> tid{0};
  std::atomic<long> count{0};
};
constexpr int kSlots = 64;
ThreadSlot g_slots[kSlots];
std::atomic<int> g_slots_used{0};
thread_local int t_slot = -1;

void Count() {
  if (!g_counting.load(std::memory_order_relaxed)) return;
  g_allocations.fetch_add(1, std::memory_order_relaxed);
  if (t_slot < 0) {
    const int slot = g_slots_used.fetch_add(1, std::memory_order_relaxed);
    if (slot >= kSlots) return;
    g_slots[slot].tid.store(static_cast<int>(::gettid()), std::memory_order_relaxed);
    t_slot = slot;
  }
  g_slots[t_slot].count.fetch_add(1, std::memory_order_relaxed);
}

}  // namespace

namespace recvdev_test {

void StartCounting() {
  g_allocations.store(0);
  for (ThreadSlot& slot : g_slots) slot.count.store(0);
  g_counting.store(true);
}

long StopCounting() {
  g_counting.store(false);
  return g_allocations.load();
}

long CountOfThread(int tid) {
  const int used = std::min(g_slots_used.load(), kSlots);
  for (int i = 0; i < used; ++i) {
    if (g_slots[i].tid.load() == tid) return g_slots[i].count.load();
  }
  return 0;
}

}  // namespace recvdev_test

void* operator new(std::size_t size) {
  Count();
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t size) { return operator new(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  Count();
  return std::malloc(size == 0 ? 1 : size);
}
void* operator new[](std::size_t size, const std::nothrow_t& tag) noexcept { return operator new(size, tag); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
