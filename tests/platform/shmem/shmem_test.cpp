// Tests of named shared memory: creation, the second opener, views, and recovery from a dead user.
#include <winplat/base.h>
#include <winplat/file.h>
#include <winplat/shmem.h>

#include "peer.h"
#include "shmem/mapping_object.h"

#include <gtest/gtest.h>

#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <atomic>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

namespace {

using winplat_test::Peer;

// A name per test and process, so parallel runs never meet.
std::string UniqueName(const char* what) {
  return std::string("shmem-test-") + what + "-" + std::to_string(getpid());
}

// INVALID_HANDLE_VALUE asks for a block backed by memory rather than by a file. The high half of
// the size is fixed at 0, so `size` is the whole size in bytes. The tests read GetLastError()
// straight after this helper to tell a new block from an existing one, so nothing that sets the
// last error may come between.
HANDLE Create(const std::string& name, DWORD size = 4096, DWORD protect = PAGE_READWRITE) {
  return CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, protect, 0, size, name.c_str());
}

// Looks for the object through the operating system and not through the layer. Without O_CREAT the
// probe cannot create the name it looks for, and it tells only that the name is still there, not
// that anybody uses it.
bool ObjectExists(const std::string& name) {
  const int fd = shm_open(winplat::SharedObjectName(name).c_str(), O_RDONLY, 0);
  if (fd < 0) return false;
  close(fd);
  return true;
}

TEST(FileMapping, FirstCreatesZerosSecondSeesTheContents) {
  const std::string name = UniqueName("second");
  // A stale value, so that NO_ERROR below proves that a successful creation resets the last error
  // and does not merely leave it alone.
  SetLastError(99);
  HANDLE first = Create(name);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(GetLastError(), NO_ERROR);
  auto* a = static_cast<unsigned char*>(MapViewOfFile(first, FILE_MAP_WRITE, 0, 0, 0));
  ASSERT_NE(a, nullptr);
  for (int i = 0; i < 4096; ++i) ASSERT_EQ(a[i], 0) << "byte " << i;
  // Five bytes take the terminating zero along, which EXPECT_STREQ needs. The mark in byte 4095
  // shows that a view of length 0 reaches the end of the block.
  std::memcpy(a, "COM2", 5);
  a[4095] = 0x5A;

  HANDLE second = Create(name, 8192);  // an existing block keeps its size
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
  auto* b = static_cast<unsigned char*>(MapViewOfFile(second, FILE_MAP_READ, 0, 0, 0));
  ASSERT_NE(b, nullptr);
  EXPECT_STREQ(reinterpret_cast<char*>(b), "COM2");
  EXPECT_EQ(b[4095], 0x5A);
  // Written after `b` was mapped: a view that had copied the contents at mapping time would still
  // show 'C'.
  a[0] = 'X';
  EXPECT_EQ(b[0], 'X') << "both views show one block";

  EXPECT_TRUE(UnmapViewOfFile(b));
  EXPECT_TRUE(UnmapViewOfFile(a));
  EXPECT_TRUE(CloseHandle(second));
  EXPECT_TRUE(CloseHandle(first));
  EXPECT_FALSE(ObjectExists(name)) << "the last user removes the name";
}

TEST(FileMapping, ViewKeepsTheBlockAfterItsHandleCloses) {
  const std::string name = UniqueName("view");
  HANDLE h = Create(name);
  ASSERT_NE(h, nullptr);
  auto* view = static_cast<char*>(MapViewOfFile(h, FILE_MAP_ALL_ACCESS, 0, 0, 4096));
  ASSERT_NE(view, nullptr);
  // From here on the view is the only user of the block, so the next Create finds it only if views
  // count as users as well as handles.
  ASSERT_TRUE(CloseHandle(h));
  std::strcpy(view, "alive");

  HANDLE again = Create(name);
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
  auto* other = static_cast<char*>(MapViewOfFile(again, FILE_MAP_READ, 0, 0, 0));
  ASSERT_NE(other, nullptr);
  EXPECT_STREQ(other, "alive");
  CloseHandle(again);
  UnmapViewOfFile(other);
  // The last user goes here, and it is a view. The first test ends with a handle instead, so both
  // ways of dropping the last use are covered.
  UnmapViewOfFile(view);

  HANDLE fresh = Create(name);
  ASSERT_NE(fresh, nullptr);
  EXPECT_EQ(GetLastError(), NO_ERROR) << "every user gone: a new block";
  auto* zeroed = static_cast<char*>(MapViewOfFile(fresh, FILE_MAP_READ, 0, 0, 0));
  ASSERT_NE(zeroed, nullptr);
  EXPECT_EQ(zeroed[0], 0);
  UnmapViewOfFile(zeroed);
  CloseHandle(fresh);
}

TEST(FileMapping, BadArgumentsAndAddresses) {
  const std::string name = UniqueName("bad");
  // Both halves of the size are 0 and there is no file to take a size from, so the call is
  // refused. Each refusal in this test is followed at once by its error check, before another call
  // can replace the code.
  EXPECT_EQ(CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 0, name.c_str()), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, 0x40, 0, 4096, name.c_str()), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(CreateFileMappingA(reinterpret_cast<HANDLE>(0x1234), nullptr, PAGE_READWRITE, 0, 4096, name.c_str()),
            nullptr);
  EXPECT_EQ(GetLastError(), ERROR_NOT_SUPPORTED);

  HANDLE ro = Create(name, 4096, PAGE_READONLY);
  ASSERT_NE(ro, nullptr);
  EXPECT_EQ(MapViewOfFile(ro, FILE_MAP_WRITE, 0, 0, 0), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  // One byte more than the 4096 of the block. A length that is too large reports access denied,
  // while the unaligned offset of 100 below reports an invalid parameter.
  EXPECT_EQ(MapViewOfFile(ro, FILE_MAP_READ, 0, 0, 4097), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  EXPECT_EQ(MapViewOfFile(ro, FILE_MAP_READ, 0, 100, 0), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(MapViewOfFile(INVALID_HANDLE_VALUE, FILE_MAP_READ, 0, 0, 0), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  void* view = MapViewOfFile(ro, FILE_MAP_READ, 0, 0, 0);
  ASSERT_NE(view, nullptr);
  // Only the exact start of a view is accepted. The refused call must leave the view mapped, or
  // the proper unmap after it would fail.
  EXPECT_FALSE(UnmapViewOfFile(static_cast<char*>(view) + 1));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_ADDRESS);
  EXPECT_TRUE(UnmapViewOfFile(view));
  EXPECT_FALSE(UnmapViewOfFile(view)) << "a view unmaps once";
  CloseHandle(ro);
}

TEST(FileMapping, NamesWithSeparatorsAreKeptApart) {
  const std::string base = UniqueName("sep");
  HANDLE slash = Create(base + "/a");
  // `slash` stays open during this call. If both names led to one object, this second creation
  // would report ERROR_ALREADY_EXISTS, and that is the last error checked below.
  HANDLE back = Create(base + "\\a");
  ASSERT_NE(slash, nullptr);
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(GetLastError(), NO_ERROR) << "\\ and / name different blocks";
  CloseHandle(slash);
  CloseHandle(back);
}

TEST(FileMapping, UnnamedBlocksArePrivate) {
  HANDLE a = CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 4096, nullptr);
  HANDLE b = CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 4096, nullptr);
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(GetLastError(), NO_ERROR);
  auto* va = static_cast<char*>(MapViewOfFile(a, FILE_MAP_WRITE, 0, 0, 0));
  auto* vb = static_cast<char*>(MapViewOfFile(b, FILE_MAP_WRITE, 0, 0, 0));
  ASSERT_NE(va, nullptr);
  ASSERT_NE(vb, nullptr);
  va[0] = 'a';
  // The write through `va` must not show here: two calls with a null name get two blocks, not one
  // shared nameless block.
  EXPECT_EQ(vb[0], 0);
  UnmapViewOfFile(va);
  UnmapViewOfFile(vb);
  CloseHandle(a);
  CloseHandle(b);
}

TEST(FileMapping, LiveProcessKeepsTheBlockDeadOneDoesNot) {
  const std::string name = UniqueName("peer");
  {
    Peer holder({"hold-block", name, "COM3"});
    // Waiting for this line makes sure the peer holds the block before this process opens it. The
    // number is the last error of the peer's own creation, so 0 means that it made the block.
    ASSERT_EQ(holder.FirstLine(), "ready 0");

    HANDLE h = Create(name);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
    auto* view = static_cast<char*>(MapViewOfFile(h, FILE_MAP_READ, 0, 0, 0));
    ASSERT_NE(view, nullptr);
    EXPECT_STREQ(view, "COM3");
    // This process must let go before the peer is killed. A handle or view kept here would be a
    // living user, and the creation after the kill would then find an existing block.
    UnmapViewOfFile(view);
    CloseHandle(h);

    holder.Kill();  // dies holding the block: nothing of it cleans up
  }
  EXPECT_TRUE(ObjectExists(name)) << "the dead peer left its object behind";

  HANDLE h = Create(name);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(GetLastError(), NO_ERROR) << "nobody alive uses it: it is new";
  auto* view = static_cast<char*>(MapViewOfFile(h, FILE_MAP_READ, 0, 0, 0));
  ASSERT_NE(view, nullptr);
  // The old object still held "COM3", so taking it over as new has to include clearing every byte.
  for (int i = 0; i < 4096; ++i) ASSERT_EQ(view[i], 0) << "byte " << i;

  Peer second({"hold-block", name, "COM4"});
  EXPECT_EQ(second.FirstLine(), "ready " + std::to_string(ERROR_ALREADY_EXISTS));
  // `view` was mapped before this peer started, so the text can only have come through memory
  // shared between the two processes.
  EXPECT_STREQ(view, "COM4");
  // Unlike Kill, this ends the peer in an orderly way with code 0. Its use is then given back, and
  // closing `h` can remove the name.
  EXPECT_EQ(second.Stop(), 0);
  UnmapViewOfFile(view);
  CloseHandle(h);
  EXPECT_FALSE(ObjectExists(name));
}

// Threads open and close one name at full speed, so the last user's removal
// of the name races with newcomers. Users must never be split over two
// objects: each thread, while it holds the block, stamps its session number
// into its own slot of the block and then into `active` (in this process);
// every other thread then finds that stamp in the block it holds.
TEST(FileMapping, RacingOpenersNeverSplitTheBlock) {
  constexpr int kThreads = 8;
  const std::string name = UniqueName("race");
  std::atomic<std::uint32_t> active[kThreads] = {};
  std::atomic<int> splits{0};
  std::atomic<int> failures{0};
  std::atomic<int> shared_sessions{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      // Sessions run 1, 3, 5 up to 599, which makes 300 per thread. While session 5 holds the
      // block `active` is 5, afterwards it is 6, and no value comes back later.
      for (std::uint32_t session = 1; session < 600; session += 2) {  // odd: holding
        HANDLE h = Create(name);
        auto* slots = h != nullptr ? static_cast<std::uint32_t*>(MapViewOfFile(h, FILE_MAP_WRITE, 0, 0, 0)) : nullptr;
        if (slots == nullptr) {
          ++failures;
          if (h != nullptr) CloseHandle(h);
          continue;
        }
        // The slot is stamped before `active`. In the other order a reader could see the new
        // session in `active`, find the old slot value and count a split that never happened.
        std::atomic_ref<std::uint32_t>(slots[t]).store(session);
        active[t].store(session);
        // Hold it a while (yielding, not sleeping) so that holders meet.
        for (int round = 0; round < 20; ++round) {
          for (int other = 0; other < kThreads; ++other) {
            if (other == t) continue;
            // The slot is read between two reads of `active`. If both give 7, the other thread
            // held its block throughout, so its slot must show 7 too; a 0 there means that the two
            // threads hold different objects.
            const std::uint32_t before = active[other].load();
            if ((before & 1u) == 0) continue;
            const std::uint32_t seen = std::atomic_ref<std::uint32_t>(slots[other]).load();
            if (active[other].load() != before) continue;  // it moved on meanwhile
            if (seen != before) ++splits;
            ++shared_sessions;
          }
          std::this_thread::yield();
        }
        // Leaving reverses the order of entering: `active` turns even before the slot is cleared,
        // so no reader meets a cleared slot while the session still counts as holding.
        active[t].store(session + 1);
        std::atomic_ref<std::uint32_t>(slots[t]).store(0);
        UnmapViewOfFile(slots);
        CloseHandle(h);
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(splits.load(), 0);
  EXPECT_EQ(failures.load(), 0);
  // Without this check the test would also pass if no two threads ever held the block together,
  // and so prove nothing.
  EXPECT_GT(shared_sessions.load(), 0) << "the threads did meet in the block";
  EXPECT_FALSE(ObjectExists(name));
}

}  // namespace
