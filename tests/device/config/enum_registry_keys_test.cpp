// Tests of EnumRegistryKeys, the depth-first key walk.
#include "config/enum_registry_keys.h"

#include <winplat/base.h>

#include "temp_registry.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace recvdev;

namespace {

// Context handed to Record through the walk's void pointer. The walk reports only a depth, so path
// must point at the same buffer that is passed to EnumRegistryKeys, and it is read at the time of
// each visit.
struct Visits {
  const char* path = nullptr;
  std::vector<std::string> seen;  // "depth:path"
  std::size_t stop_after = 0;     // 0: never stop
};

// Copies the path at once because the walk reuses the buffer. Returning 0 ends the walk: with
// stop_after 2, the first visit returns 1 and the second 0.
int Record(void* context, int depth) {
  auto* visits = static_cast<Visits*>(context);
  visits->seen.push_back(std::to_string(depth) + ":" + visits->path);
  return visits->stop_after != 0 && visits->seen.size() >= visits->stop_after ? 0 : 1;
}

using EnumRegistryKeysTest = TempRegistry;

TEST_F(EnumRegistryKeysTest, VisitsTheTargetDepthInOrder) {
  WriteText(
      "REGEDIT4\n[HKEY_LOCAL_MACHINE\\W\\A\\A1\\x]\n[HKEY_LOCAL_MACHINE\\W\\A\\A2]\n[HKEY_LOCAL_MACHINE\\W\\B]\n"
      "[HKEY_LOCAL_MACHINE\\W\\C\\C1]\n");
  HKEY root = nullptr;
  ASSERT_EQ(RegOpenKeyA(HKEY_LOCAL_MACHINE, "W", &root), ERROR_SUCCESS);
  struct Case {
    int depth;
    std::size_t stop_after;
    std::vector<std::string> expected;
  };
  // Depth -1 visits each key before its subkeys, at all depths. Depth 5 lies below the tree and
  // gives no visits. A stop asked for by the callback still counts as success.
  const Case cases[] = {
      {0, 0, {"0:A", "0:B", "0:C"}},
      {1, 0, {"1:A\\A1", "1:A\\A2", "1:C\\C1"}},
      {2, 0, {"2:A\\A1\\x"}},
      {5, 0, {}},
      {-1, 0, {"0:A", "1:A\\A1", "2:A\\A1\\x", "1:A\\A2", "0:B", "0:C", "1:C\\C1"}},
      {1, 2, {"1:A\\A1", "1:A\\A2"}},
  };
  for (const Case& c : cases) {
    // Leftover text in the buffer must not show up in the first reported path.
    char path[201] = "junk";
    Visits visits{path, {}, c.stop_after};
    EXPECT_TRUE(EnumRegistryKeys(root, c.depth, &Record, &visits, path, sizeof(path))) << c.depth;
    EXPECT_EQ(visits.seen, c.expected) << c.depth;
  }
  RegCloseKey(root);
}

TEST_F(EnumRegistryKeysTest, RegistryErrorsStopTheWalkAndAreReported) {
  // The long path needs 20 + 1 + 20 characters and a terminator, 42 bytes against a buffer of 32,
  // while "Short\s" fits.
  WriteText("REGEDIT4\n[HKEY_LOCAL_MACHINE\\W\\Short\\s]\n[HKEY_LOCAL_MACHINE\\W\\" + std::string(20, 'L') +
            "\\" + std::string(20, 'l') + "]\n");
  HKEY root = nullptr;
  ASSERT_EQ(RegOpenKeyA(HKEY_LOCAL_MACHINE, "W", &root), ERROR_SUCCESS);
  char path[32];
  Visits visits{path};
  SetLastError(0);
  EXPECT_FALSE(EnumRegistryKeys(root, 1, &Record, &visits, path, sizeof(path)));
  EXPECT_EQ(GetLastError(), ERROR_MORE_DATA);
  EXPECT_EQ(visits.seen, std::vector<std::string>{"1:Short\\s"});

  RegCloseKey(root);
  // Clears the earlier code, so the check below can't pass on a stale value.
  SetLastError(0);
  EXPECT_FALSE(EnumRegistryKeys(root, 1, &Record, &visits, path, sizeof(path)));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

}  // namespace
