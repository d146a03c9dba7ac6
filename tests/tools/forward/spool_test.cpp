// The spool: order, acknowledgements in any order, what a restart finds, torn ends, a full spool.
#include "spool.h"

#include "temp_dir.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using forward::Spool;
using recvdev_test::TempDir;

// Drives a Spool in a temporary directory that outlives it, so a test can destroy the spool and
// open the same directory again as a restarted process would. Append hands out sequence numbers,
// Drain walks the pending records by asking Next() for the one after the last seen, and Ack() is
// what makes a record go away. Whatever the spool has to say about the state it finds lands in
// m_reports, which most tests expect to stay empty. Segments looks at the files themselves, to see
// disk space given back.
class SpoolTest : public ::testing::Test {
 protected:
  // With the defaults of 1 MiB each, a handful of small records neither fills the spool nor starts
  // a second segment.
  std::unique_ptr<Spool> Open(std::uint64_t max_bytes = 1 << 20, std::uint64_t segment_bytes = 1 << 20) {
    Spool::Options options;
    options.directory = m_dir.Path("spool");
    options.max_bytes = max_bytes;
    options.segment_bytes = segment_bytes;
    std::string error;
    std::unique_ptr<Spool> spool = Spool::Open(options, [&](const std::string& line) { m_reports.push_back(line); },
                                               error);
    EXPECT_TRUE(spool) << error;
    return spool;
  }

  // Sequence numbers, ids and payloads of everything pending, in order.
  static std::vector<std::string> Drain(Spool& spool) {
    std::vector<std::string> out;
    // Numbering starts at 1, so asking for what follows 0 yields the first pending record. Reading
    // removes nothing: a second Drain gives the same list until something is acknowledged.
    std::uint64_t after = 0;
    while (std::optional<forward::SpoolEntry> entry = spool.Next(after)) {
      out.push_back(std::to_string(entry->seq) + " " + entry->id + " " + entry->subtopic + " " + entry->payload);
      after = entry->seq;
    }
    return out;
  }

  std::vector<std::string> Segments() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(m_dir.Path("spool"))) {
      // Other files in the directory are left out. The iterator gives no fixed order, so use the
      // number of names, not their sequence.
      if (entry.path().extension() == ".spool") names.push_back(entry.path().filename());
    }
    return names;
  }

  static std::uint64_t Append(Spool& spool, const std::string& id, const std::string& payload) {
    std::uint64_t seq = 0;
    EXPECT_EQ(spool.Append(id, "4660", payload, &seq), Spool::AppendResult::Spooled);
    return seq;
  }

  TempDir m_dir;
  std::vector<std::string> m_reports;
};

TEST_F(SpoolTest, HandsRecordsOutInOrderAndForgetsThemInAnyOrderOfAcknowledgement) {
  std::unique_ptr<Spool> spool = Open();
  std::vector<std::uint64_t> seqs;
  for (int i = 1; i <= 5; ++i) seqs.push_back(Append(*spool, "id" + std::to_string(i), "{\"n\":" + std::to_string(i) + "}"));
  EXPECT_EQ(seqs, (std::vector<std::uint64_t>{1, 2, 3, 4, 5}));
  EXPECT_EQ(Drain(*spool), (std::vector<std::string>{"1 id1 4660 {\"n\":1}", "2 id2 4660 {\"n\":2}",
                                                     "3 id3 4660 {\"n\":3}", "4 id4 4660 {\"n\":4}",
                                                     "5 id5 4660 {\"n\":5}"}));
  spool->Ack(4);
  spool->Ack(2);
  spool->Ack(2);    // a second PUBACK for the same record
  spool->Ack(99);   // none such
  // Five records less 4 and 2; the repeated and the unknown acknowledgement change nothing.
  EXPECT_EQ(spool->Pending(), 3u);
  EXPECT_EQ(Drain(*spool), (std::vector<std::string>{"1 id1 4660 {\"n\":1}", "3 id3 4660 {\"n\":3}",
                                                     "5 id5 4660 {\"n\":5}"}));
  // Next() skips what was acknowledged after the point it is asked from.
  EXPECT_EQ(spool->Next(3)->seq, 5u);
  EXPECT_FALSE(spool->Next(5));
  EXPECT_TRUE(m_reports.empty());
}

TEST_F(SpoolTest, ARestartFindsExactlyTheUnacknowledgedRecordsAndCarriesOnNumbering) {
  {
    std::unique_ptr<Spool> spool = Open();
    // Length and letter both depend on i, so a mix-up between records shows: record 2 is 102 times
    // 'c', record 6 is 106 times 'g'.
    for (int i = 1; i <= 6; ++i) Append(*spool, "id" + std::to_string(i), std::string(100 + i, 'a' + i));
    spool->Ack(1);
    spool->Ack(5);
    spool->Ack(3);
    spool->Sync();
  }
  // The first spool has to be gone by now, hence the inner scope: a directory that is still open
  // is refused.
  std::unique_ptr<Spool> spool = Open();
  EXPECT_EQ(spool->Pending(), 3u);
  EXPECT_EQ(Drain(*spool), (std::vector<std::string>{"2 id2 4660 " + std::string(102, 'c'),
                                                     "4 id4 4660 " + std::string(104, 'e'),
                                                     "6 id6 4660 " + std::string(106, 'g')}));
  // Numbering follows the highest number used, 6, and not the count of the 3 records left.
  EXPECT_EQ(Append(*spool, "id7", "seven"), 7u);
  EXPECT_TRUE(m_reports.empty()) << m_reports.front();
}

TEST_F(SpoolTest, ATornLastRecordIsReportedAndSkippedAndLaterAppendsReadBackWhole) {
  // How a crash can leave the last record: cut in its header, cut in its
  // body, or whole in length but not in content.
  struct Case {
    const char* what;
    int cut;       // bytes taken off the end
    int flip_at;   // from the end, a byte changed; 0 for none
  };
  // The last payload is 50 bytes, so taking off 60 removes more than the payload's length, while 3
  // leaves most of the record standing.
  const Case cases[] = {{"cut in the header", 60, 0}, {"cut in the body", 3, 0}, {"a changed byte", 0, 5}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case starts from an empty directory, so numbers begin at 1 again and the segment has
    // the same name.
    fs::remove_all(m_dir.Path("spool"));
    m_reports.clear();
    {
      std::unique_ptr<Spool> spool = Open();
      Append(*spool, "a", "first");
      Append(*spool, "b", "second");
      Append(*spool, "c", std::string(50, 'x'));
    }
    const std::string segment = m_dir.Path("spool/0000000000000001.spool");
    const auto size = fs::file_size(segment);
    if (c.cut != 0) fs::resize_file(segment, size - c.cut);
    if (c.flip_at != 0) {
      std::string bytes = recvdev_test::ReadAll(segment);
      // Flips a single bit and keeps the length, so only a check of the content can find it.
      bytes[bytes.size() - c.flip_at] ^= 0x20;
      recvdev_test::WriteAll(segment, bytes);
    }
    {
      std::unique_ptr<Spool> spool = Open();
      EXPECT_EQ(Drain(*spool), (std::vector<std::string>{"1 a 4660 first", "2 b 4660 second"}));
      ASSERT_EQ(m_reports.size(), 1u);
      EXPECT_NE(m_reports[0].find("0000000000000001.spool: the record at byte "), std::string::npos) << m_reports[0];
      EXPECT_NE(m_reports[0].find("is torn"), std::string::npos) << m_reports[0];
      // The torn record gives up its number: the next append is 3 again, not 4.
      EXPECT_EQ(Append(*spool, "d", "after"), 3u);
    }
    m_reports.clear();
    // The damage was dealt with at the previous open, so this one finds three whole records and
    // has nothing to report.
    std::unique_ptr<Spool> spool = Open();
    EXPECT_EQ(Drain(*spool), (std::vector<std::string>{"1 a 4660 first", "2 b 4660 second", "3 d 4660 after"}));
    EXPECT_TRUE(m_reports.empty()) << m_reports.front();
  }
}

TEST_F(SpoolTest, AFullSpoolRefusesWithoutWritingAndTakesAgainOnceSegmentsAreAcknowledged) {
  const std::string payload(200, 'p');
  std::unique_ptr<Spool> spool = Open(/*max_bytes=*/4096, /*segment_bytes=*/1024);
  std::uint64_t last = 0;
  while (spool->Append("id", "4660", payload, &last) == Spool::AppendResult::Spooled) {
  }
  const std::uint64_t full_at = spool->Bytes();
  EXPECT_LE(full_at, 4096u);
  // A record here takes less than 250 bytes with its 200-byte payload, so a refusal is due only
  // above 4096 - 250 = 3846 bytes in use.
  EXPECT_GT(full_at + 250, 4096u) << "full only when the next record does not fit";
  EXPECT_EQ(spool->Append("id", "4660", payload), Spool::AppendResult::Full);
  EXPECT_EQ(spool->Bytes(), full_at);
  EXPECT_EQ(spool->Pending(), last);
  const std::size_t segments = Segments().size();
  // Several segments are needed so that acknowledging the older half of the records completes at
  // least one of them.
  EXPECT_GT(segments, 2u);

  // The oldest segments go once all of their records are acknowledged.
  const std::uint64_t half = last / 2;
  for (std::uint64_t seq = 1; seq <= half; ++seq) spool->Ack(seq);
  EXPECT_LT(spool->Bytes(), full_at);
  EXPECT_LT(Segments().size(), segments);
  EXPECT_EQ(spool->Append("id", "4660", payload, &last), Spool::AppendResult::Spooled);
  // Draining starts right after the acknowledged half: with 17 records half is 8 and the first
  // line begins "9 ". The blank is compared too, so that 9 is not taken for 90.
  EXPECT_EQ(Drain(*spool).front().substr(0, std::to_string(half + 1).size() + 1), std::to_string(half + 1) + " ");

  // The first half is acknowledged a second time here, which must do no harm; last now includes
  // the record appended after space was freed.
  for (std::uint64_t seq = 1; seq <= last; ++seq) spool->Ack(seq);
  EXPECT_EQ(spool->Pending(), 0u);
  // Only the segment that takes appends may stay.
  EXPECT_LE(Segments().size(), 1u);
}

TEST_F(SpoolTest, OneSpoolDirectoryServesOneProcess) {
  std::unique_ptr<Spool> first = Open();
  Spool::Options options;
  options.directory = m_dir.Path("spool");
  std::string error;
  // Calls Spool::Open directly because the fixture's Open expects success. Both opens come from
  // this one process, so the refusal has to hold within a process as well.
  EXPECT_FALSE(Spool::Open(options, [](const std::string&) {}, error));
  EXPECT_NE(error.find("is in use by another rxmon"), std::string::npos) << error;
}

}  // namespace
