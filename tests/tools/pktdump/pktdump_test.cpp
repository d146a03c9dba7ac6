// pktdump: the line of each packet kind, word roles as the stack takes them, and the program on a small log.
#include "temp_dir.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "packet_describer.h"

namespace pktdump {
namespace {

// The fixed columns: word, kind padded to 22, phase, error flag.
std::string Line(const char* word, const std::string& kind, char phase, char error, const std::string& fields) {
  std::string kind_column = kind;
  kind_column.resize(22, ' ');
  return std::string(word) + "  " + kind_column + " " + phase + " " + error + "  " + fields;
}

TEST(PktdumpTest, EveryKindWithItsFieldsNamed) {
  struct Case {
    std::uint32_t word;
    std::string line;
  };
  const Case cases[] = {
      {0x00810123, Line("00810123", "block-information", 'A', 'E', "function=1 value=0x0123 (error flag: ignored)")},
      {0x01B0420D, Line("01B0420D", "address", 'B', 'E', "vector-word=13 index=66 long address-flag")},
      {0x01008380, Line("01008380", "address", 'A', '-', "no-vector temporary=3 short")},
      {0x7F8C8014, Line("7F8C8014", "status", '-', '-', "status=0x8014 end-of-frame frame=12 valid")},
      {0x7F001230, Line("7F001230", "status", '-', '-', "status=0x1230 frame=0 not-valid")},
      {0xFF123456, Line("FF123456", "part-identification", '-', '-', "content=0x123456")},
      {0x7D000001, Line("7D000001", "reserved", '-', '-', "content=0x000001")},
      {0x80000000, Line("80000000", "illegal", '-', '-', "identifier=0x80 (rejected by the stack)")},
      {0x58000000, Line("58000000", "unused-identifier", '-', '-', "identifier=0x58 (ignored by the stack)")},
  };
  for (const Case& c : cases) {
    PacketDescriber d;
    EXPECT_EQ(d.Describe(c.word), c.line);
  }
}

TEST(PktdumpTest, VectorFieldsByType) {
  struct Case {
    std::uint32_t info;
    const char* text;
  };
  const Case cases[] = {
      {0x05028E, "alphanumeric start=14 length=5"},
      {0x032803, "standard-numeric start=3 length=1 check-low=0xA"},
      {0x071402, "numbered-numeric start=2 length=1 check-low=0x5"},
      {0x023084, "short-message subtype=0 digits=\"12 \""},
      {0x022696, "short-message subtype=2 code=5 number=52 flag=0"},
      {0x010C70, "short-instruction instruction=0 (temporary address) frame=14 temporary=3"},
      {0x010007, "short-instruction instruction=7 data=0x000"},
      {0x0D028E, "alphanumeric start=14 length=5 other-bits=0x080000"},
  };
  for (const Case& c : cases) EXPECT_EQ(DescribeVector(c.info), c.text);
}

TEST(PktdumpTest, WordRolesFollowTheAddressRuns) {
  PacketDescriber d;
  auto kind = [&](std::uint32_t word) {
    const std::string line = d.Describe(word);
    return line.substr(10, 22);
  };
  // Phase A: a short address (vector at 5) and a long one (vector at 6, then its second word).
  EXPECT_EQ(kind(0x01000505), "address               ");
  EXPECT_EQ(kind(0x01100606), "address               ");
  EXPECT_EQ(kind(0x05050108), "word 5 vector         ");
  EXPECT_EQ(kind(0x0605018A), "word 6 vector         ");
  EXPECT_EQ(kind(0x070018EE), "word 7 second-vector  ");
  EXPECT_EQ(kind(0x08001B03), "word 8 message        ");
  // Phase C: the address announces word 13 but word 12 comes: it uses up the one expected vector.
  EXPECT_EQ(kind(0x0140050D), "address               ");
  EXPECT_NE(d.Describe(0x0C450000).find("(address announced word 13)"), std::string::npos);
  EXPECT_EQ(kind(0x0D450000), "word 13 message       ");
  // Phase D: a long address whose vector has the error flag gets no second vector word.
  EXPECT_EQ(kind(0x01700102), "address               ");
  EXPECT_EQ(kind(0x02E50103), "word 2 vector         ");
  EXPECT_EQ(kind(0x03600000), "word 3 message        ");
  // Phases keep their own runs: phase A's run did not change on the way.
  EXPECT_EQ(kind(0x09012345), "word 9 message        ");
  // Without roles every word packet is just a word.
  PacketDescriber plain(Roles::Ignore);
  plain.Describe(0x01000505);
  EXPECT_EQ(plain.Describe(0x05050108), Line("05050108", "word 5", 'A', '-', "info=0x050108"));
}

std::string RunPktdump(const std::string& args, int* status) {
  const std::string command = std::string(PKTDUMP_PATH) + " " + args + " 2>&1";
  FILE* pipe = popen(command.c_str(), "r");
  std::string output;
  if (!pipe) return output;
  char buf[4096];
  std::size_t n;
  while ((n = fread(buf, 1, sizeof buf, pipe)) > 0) output.append(buf, n);
  const int raw = pclose(pipe);
  *status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  return output;
}

TEST(PktdumpTest, ProgramPrintsRecordsAndReportsAPartialOne) {
  recvdev_test::TempDir temp;
  const std::string dir = temp.Dir().string();
  const std::string path = dir + "/small.pkt";
  std::ofstream(path, std::ios::binary) << std::string("\x01\x00\x05\x05\x05\x05\x01\x08\x7F\x80\x80\x14\x12\x34", 14);
  int status = -1;
  const std::string output = RunPktdump(path, &status);
  EXPECT_EQ(status, 0);
  const std::string want =
      "index     word      kind                   ph err fields\n"
      "0         " + Line("01000505", "address", 'A', '-', "vector-word=5 index=5 short") + "\n" +
      "1         " + Line("05050108", "word 5 vector", 'A', '-', "alphanumeric start=8 length=2") + "\n" +
      "2         " + Line("7F808014", "status", '-', '-', "status=0x8014 end-of-frame frame=0 valid") + "\n" +
      "pktdump: " + path + ": 2 trailing bytes after record 3 are not a whole record; ignored\n";
  EXPECT_EQ(output, want);
  EXPECT_EQ(RunPktdump(dir + "/missing.pkt", &status), "pktdump: cannot open '" + dir + "/missing.pkt': No such file or directory\n");
  EXPECT_EQ(status, 1);
  EXPECT_EQ(RunPktdump("--wrong", &status), "pktdump: unknown option '--wrong' (see --help)\n");
  EXPECT_EQ(status, 2);
  RunPktdump("--help", &status);
  EXPECT_EQ(status, 0);
  // An empty log: its header line, and a notice rather than silence.
  std::ofstream(dir + "/empty.pkt", std::ios::binary).flush();
  EXPECT_EQ(RunPktdump(dir + "/empty.pkt", &status),
            "index     word      kind                   ph err fields\npktdump: " + dir + "/empty.pkt: empty, no packets\n");
  EXPECT_EQ(status, 0);
}

}  // namespace
}  // namespace pktdump
