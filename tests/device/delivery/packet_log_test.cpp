// Packet log: record layout, the writer's failure rule, the reader's batches, and the manager's use of both.
#include "delivery/packet_log_reader.h"
#include "delivery/packet_log_writer.h"

#include "delivery_fixture.h"

#include <flexgen/stream.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

using namespace recvdev;

namespace {

using delivery_test::Bytes;
using delivery_test::ManagerTest;
using delivery_test::RecordingHost;
using testing::ElementsAre;
using testing::IsEmpty;
using recvdev_test::ReadAll;
using recvdev_test::WriteAll;

// Reverses Bytes: the first byte is the lowest. The last byte is cast before its shift, since it
// would otherwise be promoted to int and 0x80 or more shifted by 24 would not fit.
std::uint32_t WordOf(const PacketBytes& packet) {
  return packet[0] | (packet[1] << 8) | (packet[2] << 16) | (static_cast<std::uint32_t>(packet[3]) << 24);
}

// Reads the whole log in batches and moves on by the number of records actually returned. Four
// records with a batch of 3 come as 3, then 1, then 0, which ends the loop.
std::vector<std::uint32_t> ReadWords(const std::string& path, DWORD batch = 1000) {
  PacketLogReader reader;
  // EXPECT and not ASSERT, because a fatal assertion can't be used in a function that returns a
  // value.
  EXPECT_TRUE(reader.Open(path.c_str()));
  std::vector<std::uint32_t> words;
  std::vector<PacketBytes> packets;
  for (DWORD next = 0; reader.ReadBatch(next, batch, packets) > 0; next += static_cast<DWORD>(packets.size())) {
    for (const auto& p : packets) words.push_back(WordOf(p));
  }
  return words;
}

// A file whose writes fail from the n-th on, as a full disk would.
class FailingFile : public DiskFile {
 public:
  explicit FailingFile(int good_writes) : m_good_writes(good_writes) {}
  void Write(const void* buffer, DWORD count) override {
    ++writes;
    // The write is counted before this test and nothing of it reaches the file: with two good
    // writes, the third throws and leaves two records behind.
    if (writes > m_good_writes) throw DWORD{112};  // ERROR_DISK_FULL
    DiskFile::Write(buffer, count);
  }
  int writes = 0;

 private:
  int m_good_writes;
};

TEST(PacketLogTest, RecordsAreBigEndianWordsAndReadBackTheSame) {
  RecordingHost host;
  const std::string path = host.TempPath("words.pkt");
  const std::vector<std::uint32_t> words = {0x7F001234, 0x01020304, 0xFF000000, 0x00ABCDEF};
  PacketLogWriter writer;
  writer.Open(path.c_str());
  ASSERT_TRUE(writer.IsOpen());
  for (std::uint32_t w : words) {
    // The writer is given the receiver's byte order and turns it round: 0x7F001234 arrives as 34
    // 12 00 7F and is stored as 7F 00 12 34.
    auto bytes = Bytes(w);
    writer.Append(bytes.data(), host.Log());
  }
  writer.Close();
  EXPECT_FALSE(writer.IsOpen());
  // The length is given because the data contains zero bytes, which would otherwise end the string
  // early.
  EXPECT_EQ(ReadAll(path), std::string("\x7F\x00\x12\x34\x01\x02\x03\x04\xFF\x00\x00\x00\x00\xAB\xCD\xEF", 16));
  EXPECT_EQ(ReadWords(path), words);
  EXPECT_EQ(ReadWords(path, 3), words);  // batches that do not divide the count
  EXPECT_THAT(host.LogLines(), IsEmpty());
}

TEST(PacketLogTest, OpeningCutsAnEarlierLog) {
  RecordingHost host;
  const std::string path = host.TempPath("old.pkt");
  // Longer than the one record written below, so any part of the old file that was not cut would
  // show after the 4 new bytes.
  WriteAll(path, std::string(40, 'x'));
  PacketLogWriter writer;
  writer.Open(path.c_str());
  auto bytes = Bytes(0x01000000);
  writer.Append(bytes.data(), host.Log());
  writer.Close();
  EXPECT_EQ(ReadAll(path), std::string("\x01\x00\x00\x00", 4));
}

TEST(PacketLogTest, AnUnopenableLogIsSilentlyAbsent) {
  RecordingHost host;
  PacketLogWriter writer;
  // Open reports nothing to its caller; IsOpen is the way to learn that it failed. Append and
  // Close must then do nothing and log nothing.
  writer.Open(host.TempPath("no/such/dir/x.pkt").c_str());
  EXPECT_FALSE(writer.IsOpen());
  auto bytes = Bytes(0x7F000000);
  writer.Append(bytes.data(), host.Log());  // nothing to write to
  writer.Close();
  EXPECT_THAT(host.LogLines(), IsEmpty());
}

TEST(PacketLogTest, AWriteFailureKeepsEarlierRecordsAndClosesTheLogForGood) {
  RecordingHost host;
  const std::string path = host.TempPath("full.pkt");
  auto file = std::make_unique<FailingFile>(2);
  // Adopt takes over a file that is already open, so the test opens it itself with the packet
  // log's flags.
  ASSERT_TRUE(file->Open(path.c_str(), DiskFile::kPacketLogFlags));
  PacketLogWriter writer;
  writer.Adopt(std::move(file));
  for (std::uint32_t w : {0x7F000001u, 0x7F000002u, 0x7F000003u}) {
    auto bytes = Bytes(w);
    writer.Append(bytes.data(), host.Log());
  }
  EXPECT_FALSE(writer.IsOpen());
  // The log stays closed after the failure: these records are dropped, and the single log line
  // below shows that the failure is not reported again.
  for (std::uint32_t w : {0x7F000004u, 0x7F000005u}) {
    auto bytes = Bytes(w);
    writer.Append(bytes.data(), host.Log());
  }
  writer.Close();
  EXPECT_THAT(host.LogLines(), ElementsAre("Exception thrown while writing to packet file. Closing file"));
  EXPECT_THAT(ReadWords(path), ElementsAre(0x7F000001u, 0x7F000002u));
}

TEST(PacketLogReaderTest, CountsWholeRecordsAndReadsFromAnyRecord) {
  RecordingHost host;
  const std::string path = host.TempPath("ten.pkt");
  // Ten bytes hold two whole records; the two left over belong to no record and are ignored.
  WriteAll(path, std::string("\x01\x02\x03\x04\x7F\x00\x12\x34\xAA\xBB", 10));
  PacketLogReader reader;
  ASSERT_TRUE(reader.Open(path.c_str()));
  EXPECT_EQ(reader.RecordCount(), 2u);
  std::vector<PacketBytes> packets;
  ASSERT_EQ(reader.ReadBatch(0, 10, packets), 2u);
  // The reader returns packets in the receiver's byte order, so the stored 01 02 03 04 comes back
  // reversed and can go straight to ProcessPacket.
  EXPECT_EQ(packets[0], (PacketBytes{0x04, 0x03, 0x02, 0x01}));
  EXPECT_EQ(WordOf(packets[1]), 0x7F001234u);
  // Starts at the second record: the position counts records, not bytes.
  ASSERT_EQ(reader.ReadBatch(1, 1, packets), 1u);
  EXPECT_EQ(WordOf(packets[0]), 0x7F001234u);
  // A read starting at the end returns 0 and also empties the vector, so packets of an earlier
  // batch can't be taken for new ones.
  EXPECT_EQ(reader.ReadBatch(2, 5, packets), 0u);
  EXPECT_THAT(packets, IsEmpty());
  EXPECT_EQ(reader.ReadBatch(0, 0, packets), 0u);
  reader.Close();
  EXPECT_FALSE(reader.IsOpen());

  PacketLogReader missing;
  EXPECT_FALSE(missing.Open(host.TempPath("absent.pkt").c_str()));
  EXPECT_EQ(missing.RecordCount(), 0u);
}

TEST(PacketLogReaderTest, AReadErrorIsThrownAndTheReaderStaysUsable) {
  class FailingRead : public DiskFile {
   public:
    DWORD Read(void* buffer, DWORD count) override {
      if (fail) throw DWORD{23};  // ERROR_CRC
      return DiskFile::Read(buffer, count);
    }
    bool fail = false;
  };
  RecordingHost host;
  const std::string path = host.TempPath("bad.pkt");
  WriteAll(path, std::string("\x01\x02\x03\x04", 4));
  auto file = std::make_unique<FailingRead>();
  // The reader takes ownership of the file. This pointer only switches the failure on and off, and
  // is good for as long as the reader keeps the file.
  FailingRead* raw = file.get();
  PacketLogReader reader(std::move(file));
  ASSERT_TRUE(reader.Open(path.c_str()));
  std::vector<PacketBytes> packets;
  // Set after Open, so that only the batch read meets the error.
  raw->fail = true;
  EXPECT_THROW(reader.ReadBatch(0, 1, packets), DWORD);
  raw->fail = false;
  // The same record can be read once the error is gone, without opening the file again.
  EXPECT_EQ(reader.ReadBatch(0, 1, packets), 1u);
}

// The manager records every packet before the stack sees it, rejected ones
// too; a replay of the log delivers the same messages.
TEST_F(ManagerTest, RecordsEveryPacketAndReplaysToTheSameMessages) {
  const std::string path = host.TempPath("session.pkt");
  host.config.create_packet_log = 1;
  host.config.packet_log_path = path;
  manager.Open();
  StartStack();
  const tagWIRELESS_SOURCE source{20, 0, 77, 0, 0};
  ASSERT_EQ(manager.AddSource(&source), 0);
  flexgen::Stream stream;
  stream.Frame(0).Alpha(flexgen::Address::Short(0), "FIRST").Numeric(flexgen::Address::Short(0), "123");
  // The stack rejects this word, so it adds no message to the three, but it must still appear in
  // the log.
  stream.Raw(0x80000001);
  stream.Frame(1).Alpha(flexgen::Address::Short(0), "SECOND");
  const auto words = stream.Words();
  Feed(words);
  const size_t delivered = TakeAll().size();
  ASSERT_EQ(delivered, 3u);
  // Ends the session before the replay, which runs on the same thread and could not start a second
  // one beside it.
  manager.EndSession();
  manager.Close();
  EXPECT_EQ(ReadWords(path), words);

  // Replaying the log (which writes no log of its own, even when asked to).
  RecordingHost replay_host;
  replay_host.config.create_packet_log = 1;
  replay_host.config.replay_packet_log = 1;
  // Lies in the replay host's own directory, so a log written by mistake could not overwrite the
  // one being replayed.
  replay_host.config.packet_log_path = replay_host.TempPath("replay-out.pkt");
  MessageManager replay;
  replay.AttachHost(replay_host);
  // No source is added to this manager: in replay, messages are delivered for slots without one.
  replay.Open();
  ASSERT_EQ(replay.StartSession(), 0u);
  PacketLogReader reader;
  ASSERT_TRUE(reader.Open(path.c_str()));
  std::vector<PacketBytes> packets;
  std::vector<std::string> texts;
  // The batch size has no effect on the result; packets reach the stack in file order whatever the
  // batches.
  for (DWORD next = 0; reader.ReadBatch(next, 7, packets) > 0; next += static_cast<DWORD>(packets.size())) {
    for (auto& p : packets) ASSERT_EQ(replay.ProcessPacket(p.data()), 0u);
  }
  while (auto m = replay.TakeMessage()) {
    texts.emplace_back(reinterpret_cast<const char*>(m->Text()), m->Info()->length);
  }
  replay.EndSession();
  replay.Close();
  EXPECT_THAT(texts, ElementsAre("FIRST", "123", "SECOND"));
  EXPECT_FALSE(std::filesystem::exists(replay_host.config.packet_log_path));
}

TEST_F(ManagerTest, APacketIsProcessedEvenWhenItsRecordCannotBeWritten) {
  ASSERT_TRUE(std::filesystem::exists("/dev/full")) << "the write failure comes from /dev/full, which Linux always has";
  host.config.create_packet_log = 1;
  host.config.packet_log_path = "/dev/full";
  manager.Open();
  StartStack();
  const tagWIRELESS_SOURCE source{20, 0, 77, 0, 0};
  ASSERT_EQ(manager.AddSource(&source), 0);
  flexgen::Stream stream;
  stream.Frame(0).Alpha(flexgen::Address::Short(0), "DELIVERED ANYWAY");
  Feed(stream.Words());
  EXPECT_EQ(TakeAll().size(), 1u);
  EXPECT_THAT(host.LogLines(), ElementsAre("Exception thrown while writing to packet file. Closing file"));
}

}  // namespace
