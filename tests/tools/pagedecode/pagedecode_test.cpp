// pagedecode run on small packet logs: the JSON-lines contract, text output, events and bad input.
#include "program_run.h"
#include "pktlog/format.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <flexgen/stream.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

using Result = recvdev_test::ProgramResult;

// Runs the built pagedecode as a separate program and judges it by exit code, standard output and
// standard error. A test writes its packet log with WriteLog, passes the path to Run along with
// the options, and splits the output with Lines. Logs and runs share one temporary directory,
// created anew for each test. Most logs come from a flexgen stream of known messages, so the
// expected text can be spelled out; the events test writes raw words instead.
class PagedecodeTest : public ::testing::Test {
 protected:

  // Writes the words as a packet log (big-endian records) plus `extra` trailing bytes.
  std::string WriteLog(const std::string& name, const std::vector<std::uint32_t>& words, std::string extra = "") {
    const std::string path = m_dir + "/" + name;
    std::ofstream out(path, std::ios::binary);
    for (std::uint32_t w : words) {
      const std::array<std::uint8_t, 4> record = pktlog::EncodeRecord(w);
      out.write(reinterpret_cast<const char*>(record.data()), record.size());
    }
    out << extra;
    return path;
  }

  // The arguments are appended as one string, so options and paths are separated by the blanks in
  // it.
  Result Run(const std::string& args) { return recvdev_test::RunProgram(std::string(PAGEDECODE_PATH) + " " + args, m_temp); }

  static std::vector<std::string> Lines(const std::string& text) { return recvdev_test::Lines(text); }

  // Has to stay above m_dir, which is initialised from it.
  recvdev_test::TempDir m_temp;
  const std::string m_dir = m_temp.Dir().string();
};

std::vector<std::uint32_t> TwoMessages() {
  flexgen::Stream s;
  // The quotes and the backslash are there to exercise escaping. The address-only message is added
  // last, yet it comes out first.
  s.Frame(0).Alpha(flexgen::Address::Short(5), "HI \"YOU\"\\").AddressOnly(flexgen::Address::Short(7));
  return s.Words();
}

TEST_F(PagedecodeTest, JsonLinesCarryTheContractKeys) {
  const std::string log = WriteLog("two.pkt", TwoMessages());
  const Result r = Run("--jsonl " + log);
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.err, "");
  const std::vector<std::string> lines = Lines(r.out);
  ASSERT_EQ(lines.size(), 2u) << r.out;
  // The address-only message is finished at its address packet, before the words of the other:
  // no words, no characters, finished at once (byte 9), complete (byte 10), address 7.
  const std::string& address_only = lines[0];
  EXPECT_NE(address_only.find("\"attributes\":\"0000000000000000008080000700\""), std::string::npos) << address_only;
  EXPECT_NE(address_only.find("\"text\":\"\""), std::string::npos);
  // The closing brace in the pattern also pins get_msg_error as the last key of the object.
  EXPECT_NE(address_only.find("\"get_msg_error\":0}"), std::string::npos);
  EXPECT_NE(address_only.find("\"address\":7"), std::string::npos);
  EXPECT_NE(address_only.find("\"type\":\"address-only\""), std::string::npos);
  // rfind with position 0 can match only at the start, so this is a prefix test; the other tests
  // use it the same way.
  EXPECT_EQ(address_only.rfind("{\"index\":0,", 0), 0u);

  const std::string& alpha = lines[1];
  EXPECT_EQ(alpha.rfind("{\"index\":1,", 0), 0u) << alpha;
  // "HI \"YOU\"\\" as bytes, and as an escaped JSON string.
  EXPECT_NE(alpha.find("\"text\":\"48492022594f55225c\""), std::string::npos) << alpha;
  EXPECT_NE(alpha.find("\"chars\":\"HI \\\"YOU\\\"\\\\\""), std::string::npos) << alpha;
  EXPECT_NE(alpha.find("\"status\":[\"complete\"]"), std::string::npos);
  EXPECT_NE(alpha.find("\"get_msg_error\":0}"), std::string::npos);
  const std::size_t at = alpha.find("\"attributes\":\"");
  ASSERT_NE(at, std::string::npos);
  // The key with its quotes, the colon and the opening quote are 14 characters; the value is 28
  // hex digits, that is 14 bytes.
  const std::string attributes = alpha.substr(at + 14, 28);
  EXPECT_EQ(attributes.find_first_not_of("0123456789abcdef"), std::string::npos) << attributes;
  EXPECT_EQ(attributes.substr(4, 4), "0900") << "nine characters";
  EXPECT_EQ(attributes.substr(24, 4), "0500") << "address index 5, not temporary";
}

TEST_F(PagedecodeTest, SignatureFailureIsReportedAsTheReadError) {
  flexgen::Stream s;
  flexgen::MessageOptions o;
  // Sets the signature by hand so that it does not fit the text; the message is still put together
  // and printed.
  o.signature = 0x55;
  s.Frame(0).Alpha(flexgen::Address::Short(5), "BAD SIG", o);
  const std::string log = WriteLog("sig.pkt", s.Words());
  const Result json = Run("--jsonl " + log);
  ASSERT_EQ(json.exit_code, 0);
  // 536870921 is 0x20000009: JSON gives the code in decimal, the text output in hexadecimal. The
  // exit code stays 0, as a bad message is not a failed run.
  EXPECT_NE(json.out.find("\"get_msg_error\":536870921}"), std::string::npos) << json.out;
  const Result text = Run(log);
  ASSERT_EQ(text.exit_code, 0);
  EXPECT_NE(text.out.find("read-error 0x20000009 \"Message constructed but failed signature check\" \"BAD SIG\""),
            std::string::npos)
      << text.out;
}

TEST_F(PagedecodeTest, TextOutputAndSeveralFiles) {
  const std::string a = WriteLog("a.pkt", TwoMessages());
  const std::string b = WriteLog("b.pkt", TwoMessages());
  const Result r = Run(a + " " + b);
  ASSERT_EQ(r.exit_code, 0) << r.err;
  const std::vector<std::string> lines = Lines(r.out);
  ASSERT_EQ(lines.size(), 4u) << r.out;
  EXPECT_EQ(lines[0].rfind("0 " + a + ":", 0), 0u) << lines[0];
  EXPECT_NE(lines[0].find(" addr 7 address-only complete \"\""), std::string::npos) << lines[0];
  EXPECT_NE(lines[1].find(" addr 5 alphanumeric complete \"HI \\\"YOU\\\"\\\\\""), std::string::npos) << lines[1];
  // The index runs on across files: the first file used 0 and 1, so the second starts at 2.
  EXPECT_EQ(lines[2].rfind("2 " + b + ":", 0), 0u) << lines[2];
}

TEST_F(PagedecodeTest, TrailingPartialRecordIsReportedAndIgnored) {
  // The length is given because the second byte is zero and would otherwise end the string.
  // Records are 4 bytes, so these 2 cannot form one.
  const std::string log = WriteLog("partial.pkt", TwoMessages(), std::string("\x01\x00", 2));
  const Result r = Run("--jsonl " + log);
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(Lines(r.out).size(), 2u);
  EXPECT_EQ(r.err, "pagedecode: " + log + ": trailing partial record of 2 bytes ignored\n");
}

TEST_F(PagedecodeTest, EventsShowStatusRuntimeControlAndRefusedPackets) {
  const std::string log = WriteLog("events.pkt", {0xFF000000, 0xFF000000, 0x81000000, 0x01000C0D, 0x7F008014});
  const Result r = Run("--events " + log);
  ASSERT_EQ(r.exit_code, 0) << r.err;
  const std::vector<std::string> lines = Lines(r.out);
  ASSERT_EQ(lines.size(), 5u) << r.out;
  EXPECT_NE(lines[0].find("status 0x00010000"), std::string::npos) << lines[0];
  // The 2 after the colon is the record's index counted from 0: the refused word is the third in
  // the log.
  EXPECT_NE(lines[1].find(":2 0x81000000 0x2000010a \"Illegal packet value\""), std::string::npos) << lines[1];
  // The low byte of the code holds the error number: 0x42 is 66.
  EXPECT_NE(lines[2].find("runtime 0x20000342 \"Runtime error 66\""), std::string::npos) << lines[2];
  // A node that never got its vector still counts as vector type 0: its release word has bit 23.
  EXPECT_NE(lines[3].find("control 0x03800000"), std::string::npos) << lines[3];
  // The value is the status word 0x7F008014 without its top byte.
  EXPECT_NE(lines[4].find("status 0x00008014"), std::string::npos) << lines[4];
  EXPECT_EQ(lines[0].rfind("event ", 0), 0u);
  EXPECT_EQ(lines[1].rfind("packet-error ", 0), 0u);
}

TEST_F(PagedecodeTest, MessagesStillBeingAssembledAtTheEndAreReportedAsCut) {
  flexgen::Stream s;
  flexgen::MessageOptions more;
  more.more = flexgen::MoreFragments::Yes;
  // Marked as having more fragments to come, so the message stays open although its own words are
  // all there.
  s.Frame(0).Alpha(flexgen::Address::Short(5), "FIRST PART", more);
  s.Frame(1).Alpha(flexgen::Address::Short(6), "CUT SHORT BY THE END");
  std::vector<std::uint32_t> words = s.Words();
  // The log ends before the second message's last word and its frame's end.
  words.resize(words.size() - 2);
  const std::string log = WriteLog("cut.pkt", words);
  // Records count from 0, so this number is one past the last record; the messages flushed at the
  // end carry it.
  const std::string end = std::to_string(words.size());

  const Result text = Run(log);
  ASSERT_EQ(text.exit_code, 0) << text.err;
  const std::vector<std::string> lines = Lines(text.out);
  ASSERT_EQ(lines.size(), 2u) << text.out;
  // Flushed as an end of frame would, then timed out as the 33rd would: the record is the end.
  EXPECT_EQ(lines[0].rfind("0 " + log + ":" + end + " addr 6 alphanumeric damaged,incomplete,cut-by-end-of-log ", 0),
            0u)
      << lines[0];
  EXPECT_NE(lines[0].find(" \"CUT SHORT BY THE \""), std::string::npos) << "the characters that came: " << lines[0];
  EXPECT_EQ(lines[1], "1 " + log + ":" + end + " addr 5 alphanumeric damaged,timed-out,cut-by-end-of-log \"FIRST PART\"");

  const Result json = Run("--jsonl --events " + log);
  ASSERT_EQ(json.exit_code, 0);
  const std::vector<std::string> records = Lines(json.out);
  ASSERT_FALSE(records.empty());
  EXPECT_NE(records.back().find("\"status\":[\"damaged\",\"timed-out\",\"cut-by-end-of-log\"]"), std::string::npos)
      << records.back();
  // The flush may finish messages but must not show up as events of its own. In an event the value
  // follows the record number, which tells it from a message that carries the same number.
  for (const std::string& r : records) {
    EXPECT_EQ(r.find("\"record\":" + end + ",\"value\""), std::string::npos) << "an event of the flush: " << r;
  }

  const Result kept = Run("--no-flush " + log);
  ASSERT_EQ(kept.exit_code, 0);
  // Neither message was complete, so without the flush there is nothing to print.
  EXPECT_EQ(kept.out, "");
}

TEST_F(PagedecodeTest, EmptyFileGetsANotice) {
  const std::string log = WriteLog("empty.pkt", {});
  const Result r = Run(log);
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "pagedecode: " + log + ": empty, no packets\n");
}

TEST_F(PagedecodeTest, BadInputFailsWithOneLine) {
  struct Case {
    std::string args;
    int exit_code;
    // Only the start is compared, as the system's own reason may follow it.
    std::string err_start;
  };
  const std::string good = WriteLog("good.pkt", TwoMessages());
  // Exit code 1 stands for input that cannot be read, 2 for a wrong command line. The second case
  // puts a good log before the missing one: its messages must not appear either, so the inputs
  // have to be checked before decoding starts.
  const Case cases[] = {
      {m_dir + "/missing.pkt", 1, "pagedecode: cannot open " + m_dir + "/missing.pkt: "},
      {good + " " + m_dir + "/missing.pkt", 1, "pagedecode: cannot open "},
      {m_dir, 1, "pagedecode: cannot read " + m_dir + ": is a directory"},
      {"", 2, "pagedecode: no packet log given"},
      {"--bogus " + good, 2, "pagedecode: unknown option '--bogus'"},
  };
  for (const Case& c : cases) {
    const Result r = Run(c.args);
    EXPECT_EQ(r.exit_code, c.exit_code) << c.args;
    EXPECT_EQ(r.out, "") << c.args << ": nothing is printed before the input is known good";
    EXPECT_EQ(r.err.rfind(c.err_start, 0), 0u) << c.args << ": " << r.err;
    EXPECT_EQ(Lines(r.err).size(), 1u) << r.err;
  }
  const Result help = Run("--help");
  EXPECT_EQ(help.exit_code, 0);
  // Help that was asked for goes to standard output with exit code 0, unlike the usage errors
  // above.
  EXPECT_EQ(help.out.rfind("usage: pagedecode", 0), 0u);
}

}  // namespace
