// Packet log files: record byte order, round trips across buffer refills, partial records and I/O failures.
#include "temp_dir.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "pktlog/pktlog.h"

namespace pktlog {
namespace {

class PktlogTest : public ::testing::Test {
 protected:
  std::string Bytes(const std::string& path) { return recvdev_test::ReadAll(path); }
  recvdev_test::TempDir m_temp;
  const std::string m_dir = m_temp.Dir().string();
};

TEST_F(PktlogTest, RecordsAreBigEndianAndReadBack) {
  const std::string path = m_dir + "/a.pkt";
  Writer writer(path);
  writer.Write(0x7F001234);
  const std::uint32_t more[] = {0x01020304, 0xFF000000};
  writer.Write(more);
  EXPECT_EQ(writer.RecordsWritten(), 3u);
  writer.Close();
  // The length 12 is needed because the expected bytes contain zeros, which would cut the literal
  // short.
  EXPECT_EQ(Bytes(path), std::string("\x7F\x00\x12\x34\x01\x02\x03\x04\xFF\x00\x00\x00", 12));
  const Contents contents = ReadAll(path);
  EXPECT_EQ(contents.words, (std::vector<std::uint32_t>{0x7F001234, 0x01020304, 0xFF000000}));
  EXPECT_EQ(contents.trailing_bytes, 0u);
}

TEST_F(PktlogTest, TrailingPartialRecordIsCountedNotRead) {
  const std::string path = m_dir + "/ten.pkt";
  std::ofstream(path, std::ios::binary) << std::string("\x7F\x00\x12\x34\x01\x00\x05\x80\xAA\xBB", 10);
  Reader reader(path);
  std::uint32_t out[8];
  // Asking for eight words of a ten-byte file gives a short count of two, leaving 10 - 8 = 2 bytes
  // over. The next call returns 0, which marks the end.
  EXPECT_EQ(reader.Read(out), 2u);
  EXPECT_EQ(out[0], 0x7F001234u);
  EXPECT_EQ(out[1], 0x01000580u);
  EXPECT_EQ(reader.Read(out), 0u);
  EXPECT_TRUE(reader.AtEnd());
  EXPECT_EQ(reader.TrailingBytes(), 2u);
  EXPECT_EQ(reader.RecordsRead(), 2u);
  // Files of 1 to 3 bytes hold no record at all.
  for (int size = 0; size < 4; ++size) {
    const std::string small = m_dir + "/small" + std::to_string(size);
    std::ofstream(small, std::ios::binary) << std::string(static_cast<std::size_t>(size), '\x01');
    const Contents c = ReadAll(small);
    EXPECT_TRUE(c.words.empty());
    EXPECT_EQ(c.trailing_bytes, static_cast<unsigned>(size));
  }
}

TEST_F(PktlogTest, LongLogsSurviveBufferBoundaries) {
  // More than the 1 MiB buffers of both sides, read in batches of an odd size.
  std::vector<std::uint32_t> words(700001);
  // The multiplier is odd, so the low 32 bits differ for each index, and a lost, repeated or
  // swapped block shows up in the comparison.
  for (std::size_t i = 0; i < words.size(); ++i) words[i] = static_cast<std::uint32_t>(i * 2654435761u);
  const std::string path = m_dir + "/long.pkt";
  {
    Writer writer(path);
    // The last batch holds a single word, 700001 - 700000. Batches of 4000 bytes do not divide 1
    // MiB evenly, so one of them straddles the buffer's end.
    for (std::size_t i = 0; i < words.size(); i += 1000) {
      writer.Write(std::span<const std::uint32_t>(words).subspan(i, std::min<std::size_t>(1000, words.size() - i)));
    }
    writer.Close();
  }
  std::ofstream(path, std::ios::binary | std::ios::app) << '\x42';
  Reader reader(path);
  std::vector<std::uint32_t> got;
  // 7777 words are 31108 bytes, which does not divide 1 MiB either. Ninety full batches leave 71
  // words for the last one, and a count of 0 then ends the loop.
  std::vector<std::uint32_t> batch(7777);
  while (std::size_t n = reader.Read(batch)) got.insert(got.end(), batch.begin(), batch.begin() + static_cast<std::ptrdiff_t>(n));
  EXPECT_EQ(got, words);
  EXPECT_EQ(reader.TrailingBytes(), 1u);
}

TEST_F(PktlogTest, FailuresNameTheFile) {
  try {
    Reader reader(m_dir + "/missing.pkt");
    FAIL() << "opened a missing file";
  } catch (const Error& e) {
    EXPECT_EQ(std::string(e.what()), "cannot open '" + m_dir + "/missing.pkt': No such file or directory");
  }
  // The parent directory does not exist, so the constructor itself must throw.
  EXPECT_THROW(Writer(m_dir + "/no/such/dir.pkt"), Error);
  // A full device: the buffered records fail at Close, which reports it.
  if (access("/dev/full", W_OK) == 0) {
    Writer writer("/dev/full");
    writer.Write(0x7F001234);
    try {
      // The one record fits in the buffer, so Write is expected to succeed and the error to
      // surface here. Even after this failure the writer counts as closed.
      writer.Close();
      FAIL() << "a write to /dev/full succeeded";
    } catch (const Error& e) {
      EXPECT_NE(std::string(e.what()).find("cannot write '/dev/full'"), std::string::npos) << e.what();
    }
    EXPECT_THROW(writer.Write(1), Error) << "a closed writer takes no more records";
  }
}

}  // namespace
}  // namespace pktlog
