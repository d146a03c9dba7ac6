// Tests of DiskFile: the flag words, the operations on closed files, and errors thrown as platform codes.
#include "config/disk_file.h"

#include <winplat/base.h>

#include "file/file_system.h"
#include "temp_dir.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <string>

using namespace recvdev;

namespace {

using recvdev_test::ReadAll;
using recvdev_test::TempDir;
using recvdev_test::WriteAll;

// The DWORD a file step throws, or 0 when it throws nothing.
template <class F>
DWORD Thrown(F&& step) {
  try {
    step();
  } catch (DWORD code) {
    // Catches only the type that DiskFile throws. Another exception passes through and fails the
    // test.
    return code;
  }
  return 0;
}

// The debug log keeps an existing file, the packet log empties it, and both create a missing one.
// Replay needs the file to exist and leaves it as it is.
TEST(DiskFile, FlagWordsOpenAsTheirUsersNeed) {
  struct {
    DWORD flags;
    bool exists;
    bool opens;
    const char* content_after;  // null: must not exist
  } cases[] = {
      {DiskFile::kDebugLogFlags, false, true, ""},
      {DiskFile::kDebugLogFlags, true, true, "old"},
      {DiskFile::kPacketLogFlags, false, true, ""},
      {DiskFile::kPacketLogFlags, true, true, ""},
      {DiskFile::kReplayFlags, false, false, nullptr},
      {DiskFile::kReplayFlags, true, true, "old"},
      {0x2000, false, false, nullptr},  // keep-contents alone does not create
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.flags << (c.exists ? " existing" : " missing"));
    TempDir dir;
    const std::string path = dir.Path("f");
    if (c.exists) WriteAll(path, "old");
    DiskFile file;
    EXPECT_EQ(file.Open(path.c_str(), c.flags), c.opens);
    EXPECT_EQ(file.IsOpen(), c.opens);
    // Also called after an Open that failed, where it must do nothing.
    file.Close();
    if (c.content_after == nullptr) {
      EXPECT_FALSE(std::filesystem::exists(path));
    } else {
      EXPECT_EQ(ReadAll(path), c.content_after);
    }
  }
}

TEST(DiskFile, InvalidFlagWordsAreRefused) {
  TempDir dir;
  const std::string path = dir.Path("f");
  for (DWORD flags : {0x1003u, 0x1050u, 0x1060u, 0x1070u}) {
    DiskFile file;
    // Open reports failure by its result and GetLastError, while the other operations throw their
    // code. The check after the loop shows that no file was created on the way.
    EXPECT_FALSE(file.Open(path.c_str(), flags)) << std::hex << flags;
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  }
  EXPECT_FALSE(std::filesystem::exists(path));
}

TEST(DiskFile, AccessAndSharingFollowTheFlagWord) {
  TempDir dir;
  const std::string path = dir.Path("f");
  DiskFile writer;
  ASSERT_TRUE(writer.Open(path.c_str(), DiskFile::kPacketLogFlags));
  char byte = 0;
  // A packet log is opened for writing only, so reading it back through the same object is
  // refused.
  EXPECT_EQ(Thrown([&] { writer.Read(&byte, 1); }), ERROR_ACCESS_DENIED);

  DiskFile second_writer;
  // The first writer still holds the file and does not share writing.
  EXPECT_FALSE(second_writer.Open(path.c_str(), DiskFile::kPacketLogFlags));
  EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);
  writer.Close();

  DiskFile reader;
  ASSERT_TRUE(reader.Open(path.c_str(), DiskFile::kReplayFlags));
  EXPECT_EQ(Thrown([&] { reader.Write("x", 1); }), ERROR_ACCESS_DENIED);
  DiskFile other_reader;
  EXPECT_TRUE(other_reader.Open(path.c_str(), DiskFile::kReplayFlags)) << "readers share reading";
}

TEST(DiskFile, ClosedFileEdges) {
  DiskFile file;
  char buffer[4];
  // Reading or writing zero bytes succeeds even without an open file; one byte is enough to get
  // ERROR_INVALID_HANDLE further down.
  EXPECT_EQ(Thrown([&] { EXPECT_EQ(file.Read(buffer, 0), 0u); }), 0u);
  EXPECT_EQ(Thrown([&] { file.Write(buffer, 0); }), 0u);
  EXPECT_EQ(Thrown([&] { file.Flush(); }), 0u);
  file.Close();
  file.Close();
  EXPECT_EQ(Thrown([&] { file.Read(buffer, 1); }), ERROR_INVALID_HANDLE);
  EXPECT_EQ(Thrown([&] { file.Write(buffer, 1); }), ERROR_INVALID_HANDLE);
  EXPECT_EQ(Thrown([&] { file.Seek(0, FILE_BEGIN); }), ERROR_INVALID_HANDLE);
}

// The file pointer carries over from step to step, so each expected position depends on the calls
// before it.
TEST(DiskFile, SeeksLengthAndPosition) {
  TempDir dir;
  const std::string path = dir.Path("f");
  DiskFile file;
  ASSERT_TRUE(file.Open(path.c_str(), DiskFile::kDebugLogFlags));
  file.Write("0123456789", 10);
  EXPECT_EQ(file.Seek(4, FILE_BEGIN), 4u);
  EXPECT_EQ(file.Length(), 10u);
  EXPECT_EQ(file.Position(), 10u) << "Length leaves the pointer at the end";
  // Length moved the pointer to 10, and 3 back from the end is 7; 2 back from there is 5.
  EXPECT_EQ(file.Seek(-3, FILE_END), 7u);
  EXPECT_EQ(file.Seek(-2, FILE_CURRENT), 5u);
  char buffer[8] = {};
  // Asks for 8 bytes with 5 left. A short count is not an error, and 0 marks the end of the file.
  EXPECT_EQ(file.Read(buffer, sizeof buffer), 5u);
  EXPECT_EQ(std::string(buffer, 5), "56789");
  EXPECT_EQ(file.Read(buffer, sizeof buffer), 0u);
  EXPECT_EQ(file.Rewind(), 0u);
  EXPECT_EQ(file.SeekEnd(), 10u);
  // 11 back from the end would be -1. The seek is refused and the pointer stays at 10.
  EXPECT_EQ(Thrown([&] { file.Seek(-11, FILE_END); }), ERROR_NEGATIVE_SEEK);
  EXPECT_EQ(file.Position(), 10u);
  EXPECT_EQ(Thrown([&] { file.Flush(); }), 0u);
}

struct FailingWrite {
  static inline int error = ENOSPC;
  static ssize_t Write(int, const void*, size_t) {
    errno = error;
    return -1;
  }
  static int Fsync(int) {
    errno = EIO;
    return -1;
  }
};

TEST(DiskFile, FailuresThrowTheCodeAndKeepTheFileUsable) {
  TempDir dir;
  const std::string path = dir.Path("f");
  DiskFile file;
  ASSERT_TRUE(file.Open(path.c_str(), DiskFile::kPacketLogFlags));
  file.Write("abcd", 4);
  {
    winplat::FileSystemOps ops = winplat::SystemFileSystemOps();
    ops.write = FailingWrite::Write;
    ops.fsync = FailingWrite::Fsync;
    winplat::ScopedFileSystemOps faults(ops);
    EXPECT_EQ(Thrown([&] { file.Write("efgh", 4); }), ERROR_DISK_FULL);
    EXPECT_EQ(Thrown([&] { file.Flush(); }), ERROR_GEN_FAILURE);
    EXPECT_TRUE(file.IsOpen());
  }
  // The real operations are back. The failed write did not move the pointer, so these bytes follow
  // "abcd" without a gap.
  file.Write("ijkl", 4);
  file.Close();
  EXPECT_EQ(ReadAll(path), "abcdijkl");
}

}  // namespace
