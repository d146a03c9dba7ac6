// A disk that fills up mid-session and frees again: what the packet log, the diagnostic log and the registry keep.
#include "config/debug_log.h"
#include "delivery/packet_log_writer.h"
#include "file/file_system.h"
#include "registry/reg_system.h"

#include <pktlog/pktlog.h>
#include <winplat/base.h>
#include <winplat/clock.h>
#include <winplat/registry.h>

#include "scratch_registry.h"
#include "temp_dir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

using namespace recvdev;

namespace {

using recvdev_test::ReadAll;
using recvdev_test::TempDir;

// A full disk as file systems have one: bytes already in a file can be
// overwritten, but nothing can grow.
std::atomic<bool> g_full{false};

// Stands in for a write call. The real write and seek are template arguments, so each instance is
// a plain function that fits a function pointer and carries no state but g_full.
template <ssize_t (*System)(int, const void*, size_t), off_t (*Seek)(int, off_t, int)>
ssize_t WriteOnFullDisk(int fd, const void* buffer, size_t count) {
  if (g_full) {
    struct stat st {};
    // Moving by 0 from SEEK_CUR returns the current offset and leaves it where it was.
    const off_t at = Seek(fd, 0, SEEK_CUR);
    // Only a write ending past the present size is refused, and then as a whole. In a 2048 byte
    // ring, 128 bytes at 1920 end at 2048 and pass; a 4 byte record at the end of a 200 byte
    // packet log would reach 204 and fails. A descriptor that cannot be measured counts as full
    // too.
    if (::fstat(fd, &st) != 0 || at < 0 || at + static_cast<off_t>(count) > st.st_size) {
      errno = ENOSPC;
      return -1;
    }
  }
  return System(fd, buffer, count);
}

ssize_t SystemWrite(int fd, const void* buffer, size_t count) { return ::write(fd, buffer, count); }
off_t SystemSeek(int fd, off_t offset, int whence) { return ::lseek(fd, offset, whence); }

// Returns the first error met, so a caller can tell a failed write from success. The key is closed
// on both outcomes of the set, before the error is handed back.
LONG SetValue(const std::string& text) {
  HKEY key = nullptr;
  LONG error = RegCreateKeyExA(HKEY_CURRENT_USER, "Software\\Recvdev\\Disk", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                               &key, nullptr);
  if (error != ERROR_SUCCESS) return error;
  // The size counts the terminating null, which REG_SZ data includes.
  error = RegSetValueExA(key, "Value", 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                         static_cast<DWORD>(text.size() + 1));
  RegCloseKey(key);
  return error;
}

// Numbers the packets so that a lost or extra one shows. The low 16 bits of n go into the first
// two bytes and 0x7F into the last: 200 gives C8 00 00 7F, read back as 0x7F0000C8. Numbers from
// 65536 up would repeat.
void AppendPackets(PacketLogWriter& writer, DebugLog& log, std::uint32_t first, std::uint32_t count) {
  for (std::uint32_t n = first; n < first + count; ++n) {
    const BYTE packet[4] = {static_cast<BYTE>(n), static_cast<BYTE>(n >> 8), 0, 0x7F};
    writer.Append(packet, log);
  }
}

// The words AppendPackets should leave for the same arguments; the two must change together.
std::vector<std::uint32_t> Packets(std::uint32_t first, std::uint32_t count) {
  std::vector<std::uint32_t> words;
  for (std::uint32_t n = first; n < first + count; ++n) words.push_back(0x7F000000u | n);
  return words;
}

// The two leading spaces tie the text to the gap after a line's time stamp, and the trailing one
// to the padding that fills the line.
bool HasLine(const std::string& file, const std::string& text) { return file.find("  " + text + " ") != std::string::npos; }

TEST(FullDisk, WritersStopCleanlyKeepWhatTheyWroteAndTheNextSessionWritesAgain) {
  TempDir dir;
  recvdev_test::ScratchRegistry registry;
  const std::string registry_path = std::getenv("RECVDEV_REGISTRY");
  const std::string log_path = dir.Path("recvdev.log");
  const std::string packet_path = dir.Path("packets.pkt");

  winplat::FileSystemOps file_ops = winplat::SystemFileSystemOps();
  // Only write is replaced; the other operations stay the system's, so files are really created,
  // read and measured.
  file_ops.write = WriteOnFullDisk<SystemWrite, SystemSeek>;
  winplat::ScopedFileSystemOps file_seam(file_ops);
  winplat::RegistrySystemOps registry_ops = winplat::SystemRegistryOps();
  registry_ops.write = WriteOnFullDisk<SystemWrite, SystemSeek>;
  winplat::ScopedRegistryOps registry_seam(registry_ops);

  winplat::VirtualClock clock;
  clock.Run([&] {
    ASSERT_EQ(SetValue("before the disk filled"), ERROR_SUCCESS);
    DebugLog log;
    // 16 lines of 128 bytes, 2048 in all, the size checked again at the end.
    ASSERT_TRUE(log.Open(log_path.c_str(), 128, 16));
    PacketLogWriter writer;
    writer.Open(packet_path.c_str());
    ASSERT_TRUE(writer.IsOpen());
    AppendPackets(writer, log, 0, 50);
    EXPECT_EQ(log.Printf("fifty packets\n"), 1);
    const std::string registry_before = ReadAll(registry_path);

    g_full = true;
    // The first of these would lengthen the file, so it fails and closes the writer; the other 49
    // meet a closed writer.
    AppendPackets(writer, log, 50, 50);
    // The ring was written whole when it was opened, so the log goes on in place and says why recording stopped.
    EXPECT_FALSE(writer.IsOpen());
    EXPECT_EQ(log.Printf("while full\n"), 1);
    const std::string log_full = ReadAll(log_path);
    EXPECT_TRUE(HasLine(log_full, "Exception thrown while writing to packet file. Closing file")) << log_full;
    EXPECT_TRUE(HasLine(log_full, "fifty packets"));
    EXPECT_TRUE(HasLine(log_full, "while full"));
    // Unlike the log, the registry is not updated in place, so a save needs room to grow and
    // fails. The checks after it show the old file unchanged and no temporary file left behind.
    EXPECT_EQ(SetValue("while full"), ERROR_REGISTRY_IO_FAILED);
    EXPECT_EQ(ReadAll(registry_path), registry_before);
    EXPECT_FALSE(std::filesystem::exists(registry_path + ".tmp"));
    EXPECT_EQ(pktlog::ReadAll(packet_path).words, Packets(0, 50));

    g_full = false;
    // Recording stays off for the rest of the session; the registry is written again at once.
    AppendPackets(writer, log, 100, 10);
    // Packets 100 to 109 are missing although there is space again, because nothing reopens the
    // writer.
    EXPECT_EQ(pktlog::ReadAll(packet_path).words, Packets(0, 50));
    EXPECT_EQ(SetValue("after space returned"), ERROR_SUCCESS);
    EXPECT_NE(ReadAll(registry_path).find("after space returned"), std::string::npos);
    writer.Close();
    log.Close();

    // The next session records from its first packet and goes on in the same ring.
    PacketLogWriter next;
    next.Open(packet_path.c_str());
    AppendPackets(next, log, 200, 5);
    next.Close();
    // Only the five new packets remain: opening the same path starts the file afresh, and the
    // fifty from the first session are gone.
    EXPECT_EQ(pktlog::ReadAll(packet_path).words, Packets(200, 5));
    DebugLog reopened;
    // Opened with the same line length and count, so the earlier lines are kept and must still be
    // found below.
    ASSERT_TRUE(reopened.Open(log_path.c_str(), 128, 16));
    EXPECT_EQ(reopened.Printf("next session\n"), 1);
    reopened.Close();
    const std::string log_after = ReadAll(log_path);
    EXPECT_EQ(log_after.size(), 128u * 16u);
    for (const char* kept : {"fifty packets", "while full", "Exception thrown while writing to packet file. Closing file",
                             "next session"}) {
      EXPECT_TRUE(HasLine(log_after, kept)) << kept << "\n" << log_after;
    }
  });
}

}  // namespace
