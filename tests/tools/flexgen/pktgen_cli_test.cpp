// pktgen as a program: help, description errors with file:line, records written, traffic files.
#include "temp_dir.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "pktlog/pktlog.h"

namespace {

// The tests start the built program through a shell, then check its exit status, its printed text
// and the files it leaves in a temporary directory made for that test. A status of -1 stands for a
// pipe that could not be opened or a program that did not exit normally, so a crash cannot pass
// for a real exit code.
struct Result {
  int status = -1;
  std::string output;  // standard output and standard error together
};

Result RunPktgen(const std::string& args) {
  Result run;
  // The shell splits args at spaces, so paths passed in must hold no spaces or shell characters.
  // popen reads standard output alone, hence the redirection for error messages.
  const std::string command = std::string(PKTGEN_PATH) + " " + args + " 2>&1";
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return run;
  char buf[4096];
  std::size_t n;
  while ((n = fread(buf, 1, sizeof buf, pipe)) > 0) run.output.append(buf, n);
  // Reading up to end of file comes first, so pktgen can't block on a full pipe or lose its reader
  // while pclose waits for it.
  const int status = pclose(pipe);
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

class PktgenCliTest : public ::testing::Test {
 protected:
  std::string Write(const std::string& name, const std::string& text) {
    const std::string path = m_dir + "/" + name;
    std::ofstream(path) << text;
    return path;
  }
  recvdev_test::TempDir m_temp;
  const std::string m_dir = m_temp.Dir().string();
};

TEST_F(PktgenCliTest, HelpAndBadOptions) {
  const Result help = RunPktgen("--help");
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.output.find("usage: pktgen"), std::string::npos);
  const Result bad = RunPktgen("--bogus");
  EXPECT_EQ(bad.status, 2);
  EXPECT_EQ(bad.output, "pktgen: unknown option '--bogus' (see --help)\n");
  EXPECT_EQ(RunPktgen("--traffic x").status, 2);
  EXPECT_EQ(RunPktgen("--traffic 1 --sources 0").status, 2);
}

TEST_F(PktgenCliTest, DescriptionToRecords) {
  const std::string in = Write("one.txt", "frame 0\nstatus 0x1234\n");
  const std::string out = m_dir + "/one.pkt";
  const Result run = RunPktgen(in + " -o " + out);
  ASSERT_EQ(run.status, 0) << run.output;
  // The status item inside the frame, then the end-of-frame status packet.
  std::ifstream file(out, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  // The words 0x7F001234 and 0x7F808014 are stored high byte first. The length 8 is needed because
  // the second byte is zero and would otherwise end the string.
  EXPECT_EQ(bytes, std::string("\x7F\x00\x12\x34\x7F\x80\x80\x14", 8));
}

TEST_F(PktgenCliTest, BadDescriptionNamesFileAndLine) {
  const std::string in = Write("bad.txt", "frame 0\n\nalpha addr=1 phase=Q \"X\"\n");
  const std::string out = m_dir + "/bad.pkt";
  const Result run = RunPktgen(in + " -o " + out);
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.output, "pktgen: " + in + ":3: phase is A, B, C or D, not 'Q'\n");
  EXPECT_NE(access(out.c_str(), F_OK), 0) << "no output file for a bad description";
  // An input that can't be opened exits with 2, unlike the 1 of a description that was read but is
  // wrong.
  EXPECT_EQ(RunPktgen(m_dir + "/missing.txt --hex").status, 2);
}

TEST_F(PktgenCliTest, MessageSharedByMoreThanTwoAddressesIsWarnedOf) {
  const std::string in = Write("shared.txt", "frame 0\n  alpha addr=1,2 \"TWO\"\n  alpha addr=3,4,5 \"THREE\"\n");
  const Result run = RunPktgen("-q --hex " + in);
  ASSERT_EQ(run.status, 0) << run.output;
  const std::string warning = "pktgen: warning: " + in +
                              ":3: alpha shared by 3 addresses: the decoder gives it to the first 2 only and drops "
                              "the others\n";
  EXPECT_EQ(run.output.find(warning), 0u) << run.output;
  EXPECT_EQ(run.output.find("warning", warning.size()), std::string::npos) << "two sharers are not warned of";
}

TEST_F(PktgenCliTest, EmptyDescriptionsAreNoticedAndInputIsNeverEchoedRaw) {
  const Result empty = RunPktgen("-q --hex " + Write("empty.txt", ""));
  EXPECT_EQ(empty.status, 0);
  EXPECT_EQ(empty.output, "pktgen: " + m_dir + "/empty.txt: the description holds no packets\n");
  const Result bad = RunPktgen("-q --hex " + Write("bad.txt", "frame 0\n  alpha addr=1 phase=\x1b[2J \"X\"\n"));
  EXPECT_EQ(bad.status, 1);
  EXPECT_EQ(bad.output, "pktgen: " + m_dir + "/bad.txt:2: phase is A, B, C or D, not '\\x1b[2J'\n");
}

TEST_F(PktgenCliTest, TrafficFileIsWholeRecordsAndRepeatable) {
  const std::string a = m_dir + "/a.pkt", b = m_dir + "/b.pkt";
  ASSERT_EQ(RunPktgen("--frames 400 --seed 5 -q -o " + a).status, 0);
  // The two options must come to the same frame count; with equal seeds the files then hold equal
  // words.
  ASSERT_EQ(RunPktgen("--traffic 0.2083333 --seed 5 -q -o " + b).status, 0);  // 400 frames
  const pktlog::Contents ca = pktlog::ReadAll(a), cb = pktlog::ReadAll(b);
  EXPECT_EQ(ca.trailing_bytes, 0u);
  EXPECT_GT(ca.words.size(), 400u);
  EXPECT_EQ(ca.words, cb.words);
}

}  // namespace
