// Tests of share modes between handles of one process and between processes.
#include <winplat/base.h>
#include <winplat/file.h>

#include "peer.h"
#include "temp_dir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace {

using winplat_test::Peer;
using recvdev_test::ReadAll;
using recvdev_test::TempDir;
using recvdev_test::WriteAll;

constexpr DWORD R = GENERIC_READ;
constexpr DWORD W = GENERIC_WRITE;
constexpr DWORD RW = GENERIC_READ | GENERIC_WRITE;
constexpr DWORD SR = FILE_SHARE_READ;
constexpr DWORD SW = FILE_SHARE_WRITE;
constexpr DWORD SRW = FILE_SHARE_READ | FILE_SHARE_WRITE;

HANDLE Open(const std::string& path, DWORD access, DWORD share, DWORD creation = OPEN_EXISTING) {
  return CreateFileA(path.c_str(), access, share, nullptr, creation, FILE_ATTRIBUTE_NORMAL, nullptr);
}

// Where the file area keeps the claims on `path` (see share_lock.h).
std::string LockFileOf(const std::string& path) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) return "";
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  const std::string dir = runtime != nullptr && runtime[0] == '/' ? std::string(runtime) + "/winplat-share"
                                                                  : "/tmp/winplat-share-" + std::to_string(getuid());
  char name[64];
  std::snprintf(name, sizeof name, "/%llx-%llx.lock", static_cast<unsigned long long>(st.st_dev),
                static_cast<unsigned long long>(st.st_ino));
  return dir + name;
}

struct ShareCase {
  DWORD first_access, first_share, second_access, second_share;
  bool second_opens;
};

TEST(ShareModes, SecondOpenerInOneProcess) {
  const ShareCase cases[] = {
      {R, SR, R, SR, true},
      {R, SR, W, SRW, false},   // the first denies writing
      {R, SRW, W, SR, true},    // the second denies writing, which the first does not do
      {W, SR, R, SR, false},    // the second denies writing, which the first does
      {W, SRW, R, SRW, true},
      {R, 0, R, SRW, false},
      {W, SW, W, SW, true},
      {W, SW, R, SRW, false},
      {RW, SR, R, SRW, true},   // a reader beside the diagnostic log
      {RW, SR, R, SR, false},   // a reader that would deny the log its writing
      {W, SR, R, SR, false},    // the replay reader's modes against the packet log writer's
      {0, 0, R, SRW, false},    // no access still denies what it does not share
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.first_access << "/" << c.first_share << " then "
                                    << c.second_access << "/" << c.second_share);
    TempDir dir;
    const std::string path = dir.Path("shared");
    WriteAll(path, "x");
    HANDLE first = Open(path, c.first_access, c.first_share);
    ASSERT_NE(first, INVALID_HANDLE_VALUE);
    HANDLE second = Open(path, c.second_access, c.second_share);
    EXPECT_EQ(second != INVALID_HANDLE_VALUE, c.second_opens);
    if (second != INVALID_HANDLE_VALUE) {
      CloseHandle(second);
    } else {
      EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);
    }
    CloseHandle(first);
    // Closing gives the claim up at once.
    HANDLE again = Open(path, c.second_access, c.second_share);
    EXPECT_NE(again, INVALID_HANDLE_VALUE);
    CloseHandle(again);
  }
}

TEST(ShareModes, RefusedCreateAlwaysLeavesTheFileAlone) {
  TempDir dir;
  const std::string path = dir.Path("keep");
  WriteAll(path, "precious");
  HANDLE holder = Open(path, R, SR);
  ASSERT_NE(holder, INVALID_HANDLE_VALUE);
  for (DWORD creation : {CREATE_ALWAYS, TRUNCATE_EXISTING}) {
    EXPECT_EQ(Open(path, W, SRW, creation), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);
    EXPECT_EQ(ReadAll(path), "precious");
  }
  CloseHandle(holder);
}

TEST(ShareModes, AreHonouredBetweenProcessesAndDieWithTheHolder) {
  TempDir dir;
  const std::string path = dir.Path("between");
  WriteAll(path, "x");

  Peer writer({"hold-file", path, std::to_string(W), std::to_string(SR)});
  ASSERT_EQ(writer.FirstLine().rfind("ready", 0), 0u) << writer.FirstLine();

  HANDLE reader = Open(path, R, SRW);
  EXPECT_NE(reader, INVALID_HANDLE_VALUE) << "the peer shares reading";
  CloseHandle(reader);
  EXPECT_EQ(Open(path, W, SRW), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);
  EXPECT_EQ(Open(path, R, SR), INVALID_HANDLE_VALUE) << "would deny the peer's writing";
  EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);

  writer.Kill();  // no clean-up runs in the peer
  HANDLE exclusive = Open(path, RW, 0);
  ASSERT_NE(exclusive, INVALID_HANDLE_VALUE) << "a dead holder's claim is gone";

  Peer refused({"hold-file", path, std::to_string(R), std::to_string(SRW)});
  EXPECT_EQ(refused.FirstLine(), "failed " + std::to_string(ERROR_SHARING_VIOLATION));
  CloseHandle(exclusive);

  Peer after({"hold-file", path, std::to_string(R), std::to_string(SRW)});
  EXPECT_EQ(after.FirstLine(), "ready " + std::to_string(ERROR_ALREADY_EXISTS));
  const std::string lock_file = LockFileOf(path);
  EXPECT_TRUE(std::filesystem::exists(lock_file)) << lock_file;
  EXPECT_EQ(after.Stop(), 0);
  EXPECT_FALSE(std::filesystem::exists(lock_file)) << "the last handle takes its lock file along";
}

// Many threads race for an exclusive open while claims and their lock file
// come and go: never two holders at once, and some opens do succeed.
TEST(ShareModes, ExclusiveOpensRacingNeverOverlap) {
  TempDir dir;
  const std::string path = dir.Path("contended");
  WriteAll(path, "x");
  std::atomic<int> holders{0};
  std::atomic<int> overlaps{0};
  std::atomic<int> wins{0};
  std::atomic<int> other_errors{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 300; ++i) {
        HANDLE h = Open(path, RW, 0);
        if (h == INVALID_HANDLE_VALUE) {
          if (GetLastError() != ERROR_SHARING_VIOLATION) ++other_errors;
          continue;
        }
        if (holders.fetch_add(1) != 0) ++overlaps;
        ++wins;
        holders.fetch_sub(1);
        CloseHandle(h);
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(overlaps.load(), 0);
  EXPECT_EQ(other_errors.load(), 0);
  EXPECT_GT(wins.load(), 0);
  EXPECT_FALSE(std::filesystem::exists(LockFileOf(path)));
}

}  // namespace
