// Shows that the stack allocates nothing after CVFSStartup, over a long mixed packet stream.
#include <gtest/gtest.h>
#include <pagestack/pagestack.h>
#include <winplat/base.h>

#include <flexgen/traffic.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <vector>

namespace {

std::atomic<long> g_allocations{0};

}  // namespace

void* operator new(std::size_t size) {
  g_allocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t size) { return operator new(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  g_allocations.fetch_add(1, std::memory_order_relaxed);
  return std::malloc(size == 0 ? 1 : size);
}
void* operator new[](std::size_t size, const std::nothrow_t& tag) noexcept { return operator new(size, tag); }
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
  const long during = g_allocations.load() - before;
  EXPECT_EQ(during, 0) << "allocations while processing " << words.size() + 300 << " packets";
  EXPECT_EQ(exhausted, 1);
  EXPECT_GT(reader->messages, 1000);
  EXPECT_GT(reader->characters, 10000);
  EXPECT_EQ(failures, 0);
  EXPECT_TRUE(CVFSShutdown(reader->session));
}

}  // namespace
