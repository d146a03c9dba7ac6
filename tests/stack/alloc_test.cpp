// Shows that the stack allocates nothing after CVFSStartup, over a long mixed packet stream with faults.
#include <gtest/gtest.h>
#include <pagestack/pagestack.h>
#include <winplat/base.h>

#include <flexgen/traffic.h>

#include <dlfcn.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <vector>

namespace {

std::atomic<long> g_allocations{0};
// Every thrown object is allocated by the runtime, outside operator new.
std::atomic<long> g_thrown{0};
using AllocateException = void* (*)(std::size_t) noexcept;
// Looked up before any test runs, so that the lookup's own allocations are not counted.
const AllocateException g_allocate_exception =
    reinterpret_cast<AllocateException>(dlsym(RTLD_NEXT, "__cxa_allocate_exception"));

}  // namespace

extern "C" void* __cxa_allocate_exception(std::size_t size) noexcept {
  g_thrown.fetch_add(1, std::memory_order_relaxed);
  return g_allocate_exception(size);
}

void* operator new(std::size_t size) {
  g_allocations.fetch_add(1, std::memory_order_relaxed);
  // malloc(0) may return null, which would be taken for exhaustion, so one byte is requested
  // instead.
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
// Forwards to the scalar form, so an array allocation is counted once.
void* operator new[](std::size_t size) { return operator new(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  g_allocations.fetch_add(1, std::memory_order_relaxed);
  return std::malloc(size == 0 ? 1 : size);
}
void* operator new[](std::size_t size, const std::nothrow_t& tag) noexcept { return operator new(size, tag); }
// Each replaced delete must end in free, because the memory came from malloc.
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }

namespace {

struct Reader {
  DWORD session = CVFS_INVALID_SESSION;
  long messages = 0;
  long characters = 0;
  bool keep = false;
  long throw_every = 0;  // the callback throws on every n-th message (0: never)
  long thrown = 0;       // how often it did
  BYTE text[65536];
};

DWORD ReadAndDelete(DWORD_PTR user, DWORD kind, DWORD_PTR value, DWORD) {
  auto* r = reinterpret_cast<Reader*>(user);
  if (static_cast<StackEventKind>(kind) != StackEventKind::MessageReady) return 0;
  const BYTE* handle = reinterpret_cast<const BYTE*>(value);
  BYTE attr[14];
  if (CVFSGetMsgAttrib(r->session, handle, attr, 0)) {
    const DWORD chars = attr[2] | (attr[3] << 8);
    CVFSGetMsg(r->session, handle, r->text, chars, nullptr);
    r->characters += chars;
  }
  if (!r->keep) CVFSDeleteMsg(r->session, handle);
  ++r->messages;
  if (r->throw_every != 0 && r->messages % r->throw_every == 0) {
    ++r->thrown;
    throw 1;  // the client's own exception: allocated by the client, counted apart
  }
  return 0;
}

TEST(StackAllocation, NoneAfterStartupOverALongStream) {
  flexgen::TrafficOptions options;
  options.frames = 4000;
  options.sources = 16;
  options.seed = 3;
  std::vector<std::uint32_t> words;
  flexgen::GenerateTraffic(options, [&](std::span<const std::uint32_t> frame) {
    words.insert(words.end(), frame.begin(), frame.end());
  });
  ASSERT_GT(words.size(), 100000u);

  auto reader = std::make_unique<Reader>();
  ASSERT_TRUE(CVFSStartup(&reader->session, &ReadAndDelete, reinterpret_cast<DWORD_PTR>(reader.get())));
  const long before = g_allocations.load();
  const long thrown_before = g_thrown.load();
  long failures = 0;
  for (std::uint32_t w : words) {
    BYTE packet[4] = {static_cast<BYTE>(w), static_cast<BYTE>(w >> 8), static_cast<BYTE>(w >> 16),
                      static_cast<BYTE>(w >> 24)};
    failures += CVFSProcessPacket(reader->session, packet) ? 0 : 1;
  }
  // Then fill the store with kept messages: exhaustion rebuilds the decoder, without allocating.
  reader->keep = true;
  long exhausted = 0;
  for (int i = 0; i < 300; ++i) {
    BYTE packet[4] = {0x80, 0x05, 0x00, 0x01};
    exhausted += CVFSProcessPacket(reader->session, packet) ? 0 : 1;
  }
  // And a callback that fails now and then: each failure rebuilds the decoder, also without allocating.
  reader->keep = false;
  reader->throw_every = 50;
  long callback_faults = 0;
  for (int i = 0; i < 1000; ++i) {
    BYTE packet[4] = {0x80, 0x05, 0x00, 0x01};
    if (!CVFSProcessPacket(reader->session, packet)) callback_faults += GetLastError() == CVFS_ERR_CALLBACK_EXCEPTION ? 1 : 0;
  }
  const long during = g_allocations.load() - before;
  const long thrown = g_thrown.load() - thrown_before;
  EXPECT_EQ(during, 0) << "allocations while processing " << words.size() + 1300 << " packets";
  EXPECT_EQ(thrown, reader->thrown) << "objects thrown beyond the client's own";
  EXPECT_EQ(exhausted, 1);
  EXPECT_EQ(callback_faults, 20);
  EXPECT_EQ(reader->thrown, 20);
  EXPECT_GT(reader->messages, 1000);
  EXPECT_GT(reader->characters, 10000);
  EXPECT_EQ(failures, 0);
  EXPECT_TRUE(CVFSShutdown(reader->session));
}

}  // namespace
