// Tests of the global atom table: names, case, reference counts, integer atoms and threads.
#include <winplat/atom.h>
#include <winplat/base.h>
#include <winplat/errors.h>

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace {

// Exercises the global atom table through its public calls, from reference counting to several
// threads at once. Names are read back into a buffer filled with 'x' and cut at the returned
// count, so a wrong count shows up as a wrong string. The table outlives a single test, so each
// test uses names of its own.
std::string NameOf(ATOM atom, int size = 300) {
  std::vector<char> buffer(static_cast<std::size_t>(size), 'x');
  UINT copied = GlobalGetAtomNameA(atom, buffer.data(), size);
  return std::string(buffer.data(), copied);
}

TEST(GlobalAtoms, OneAtomPerNameWhateverTheCase) {
  ATOM atom = GlobalAddAtomA("C:\\Setup\\Receiver.inf");
  ASSERT_GE(atom, 0xC000);
  // Adding the name in another case gives the same atom and a second reference; the spelling of
  // the first add is kept.
  EXPECT_EQ(GlobalAddAtomA("c:\\setup\\RECEIVER.INF"), atom);
  EXPECT_EQ(GlobalFindAtomA("C:\\SETUP\\receiver.inf"), atom);
  EXPECT_EQ(NameOf(atom), "C:\\Setup\\Receiver.inf");
  ATOM other = GlobalAddAtomA("another");
  EXPECT_NE(other, atom);

  // Two references: the first delete keeps it, the second frees it.
  EXPECT_EQ(GlobalDeleteAtom(atom), 0);
  EXPECT_EQ(GlobalFindAtomA("c:\\setup\\receiver.inf"), atom);
  EXPECT_EQ(GlobalDeleteAtom(atom), 0);
  SetLastError(0);
  EXPECT_EQ(GlobalFindAtomA("c:\\setup\\receiver.inf"), 0);
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
  // Zero means success for GlobalDeleteAtom; a failed delete returns the atom itself.
  EXPECT_EQ(GlobalDeleteAtom(atom), atom);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  EXPECT_EQ(GlobalGetAtomNameA(atom, std::vector<char>(8).data(), 8), 0u);
  EXPECT_EQ(NameOf(other), "another");
  GlobalDeleteAtom(other);
}

TEST(GlobalAtoms, IntegerAtomsAndRefusedNames) {
  EXPECT_EQ(GlobalAddAtomA("#123"), 123);
  // 49151 is 0xBFFF, the highest integer atom, just below 0xC000 where string atoms start;
  // "#49152" is refused below.
  EXPECT_EQ(GlobalFindAtomA("#49151"), 0xBFFF);
  EXPECT_EQ(NameOf(123), "#123");
  // Integer atoms have no reference count, so deleting one succeeds and its name can still be
  // read.
  EXPECT_EQ(GlobalDeleteAtom(123), 0);
  EXPECT_EQ(NameOf(123), "#123");

  const std::string too_long(256, 'a');
  for (const char* name : {"", "#0", "#49152", "#12a", "#", "#123456", too_long.c_str()}) {
    SetLastError(0);
    EXPECT_EQ(GlobalAddAtomA(name), 0) << name;
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER) << name;
  }
  EXPECT_EQ(GlobalAddAtomA(nullptr), 0);
  EXPECT_NE(GlobalAddAtomA(std::string(255, 'b').c_str()), 0);
}

TEST(GlobalAtoms, NamesAreCutToTheBuffer) {
  ATOM atom = GlobalAddAtomA("recvdev.dll");
  // The size includes the terminating null: 8 leaves room for the seven letters of "recvdev", and
  // 1 for none.
  EXPECT_EQ(NameOf(atom, 8), "recvdev");
  EXPECT_EQ(NameOf(atom, 1), "");
  char buffer[4];
  EXPECT_EQ(GlobalGetAtomNameA(atom, buffer, 0), 0u);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(GlobalGetAtomNameA(atom, nullptr, 4), 0u);
}

TEST(GlobalAtoms, ThreadsShareOneTable) {
  constexpr int kThreads = 4;
  constexpr int kRounds = 500;
  std::vector<std::thread> threads;
  std::vector<ATOM> seen(kThreads);
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t, &seen] {
      for (int i = 0; i < kRounds; ++i) {
        ATOM shared = GlobalAddAtomA("shared name");
        ATOM own = GlobalAddAtomA(("own " + std::to_string(t)).c_str());
        GlobalDeleteAtom(own);
        // The last round skips this delete, so a thread makes 500 adds and 499 deletes of the
        // shared name.
        if (i + 1 < kRounds) GlobalDeleteAtom(shared);
        // Each thread writes only its own element of a vector sized beforehand, so no lock is
        // needed.
        seen[static_cast<std::size_t>(t)] = shared;
      }
    });
  }
  for (auto& thread : threads) thread.join();
  // The slots hold the atoms of the last rounds. The first of those adds keeps its reference, so
  // the later ones must get the same atom.
  for (ATOM atom : seen) EXPECT_EQ(atom, seen[0]);
  // Each thread kept one reference.
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(GlobalDeleteAtom(seen[0]), 0);
  EXPECT_EQ(GlobalFindAtomA("shared name"), 0);
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(GlobalFindAtomA(("own " + std::to_string(t)).c_str()), 0);
}

}  // namespace
