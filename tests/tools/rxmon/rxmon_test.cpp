// rxmon run as a program: --help, bad arguments, a failing creation, a replay to the end, and SIGTERM.
#include "program_run.h"
#include "pktlog/format.h"

#include <flexgen/description.h>

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

using Result = recvdev_test::ProgramResult;
using recvdev_test::Lines;

class RxmonTest : public ::testing::Test {
 protected:

  Result Run(const std::string& args) { return recvdev_test::RunProgram(std::string(RXMON_PATH) + " " + args, m_temp); }

  // A registry whose receiver replays `words` from a packet log (big-endian records).
  std::string ReplayRegistry(const std::vector<std::uint32_t>& words) {
    const std::filesystem::path log = m_dir / "replay.pkt";
    std::ofstream out(log, std::ios::binary);
    for (std::uint32_t w : words) {
      const std::array<std::uint8_t, 4> record = pktlog::EncodeRecord(w);
      out.write(reinterpret_cast<const char*>(record.data()), record.size());
    }
    const std::filesystem::path registry = m_dir / "replay.reg";
    std::ofstream reg(registry, std::ios::binary);
    reg << "REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\ENUM\\Root\\Wireless\\0000]\n\"DRIVER\"=\"Wireless\\\\0000\"\n\n"
           "[HKEY_LOCAL_MACHINE\\System\\CurrentControlSet\\Services\\Class\\Wireless\\0000]\n"
           "\"DriverDesc\"=\"Replay\"\n\"ReplayPacketLog\"=dword:00000001\n"
        << "\"PacketLogPath\"=\"" << log.string() << "\"\n";
    return registry.string();
  }

  recvdev_test::TempDir m_temp;
  const std::filesystem::path m_dir = m_temp.Dir();
};

TEST_F(RxmonTest, HelpNamesTheOptionsAndExitCodes) {
  const Result r = Run("--help");
  EXPECT_EQ(r.exit_code, 0);
  for (const char* word : {"usage: rxmon", "--registry", "--jsonl", "--run", "--granularity", "--until-idle", "exit codes"}) {
    EXPECT_NE(r.out.find(word), std::string::npos) << word;
  }
}

TEST_F(RxmonTest, BadArgumentsGiveOneLineAndExit2) {
  const char* cases[] = {
      "",                                   // no class key
      "--bogus Wireless",                   // unknown option
      "--granularity 0 --run Wireless",     // out of range
      "--granularity 10001 --run Wireless",
      "--granularity x --run Wireless",
      "--until-idle Wireless",              // needs --run
      "Wireless 0",                         // address 0/0
      "Wireless 0x200000",                  // past 21 bits
      "Wireless 12/zz",
      "--registry",
  };
  for (const char* args : cases) {
    const Result r = Run(args);
    EXPECT_EQ(r.exit_code, 2) << args;
    ASSERT_EQ(Lines(r.err).size(), 1u) << args << ": " << r.err;
    EXPECT_EQ(r.err.rfind("rxmon: ", 0), 0u) << r.err;
    EXPECT_TRUE(r.out.empty()) << args;
  }
}

TEST_F(RxmonTest, FailingCreationReportsTheCodeAndTheLog) {
  std::ofstream(m_dir / "empty.reg") << "REGEDIT4\n";
  const Result r = Run("--registry '" + (m_dir / "empty.reg").string() + "' 'Wireless\\0000' 0x1234");
  EXPECT_EQ(r.exit_code, 1);
  ASSERT_EQ(Lines(r.err).size(), 1u) << r.err;
  EXPECT_NE(r.err.find("class key 'Wireless\\0000': code 10 "), std::string::npos) << r.err;
  const std::string log = (std::filesystem::path(RXMON_PATH).parent_path() / "recvdev.log").string();
  EXPECT_NE(r.err.find("log: " + log + "\n"), std::string::npos) << r.err;
}

TEST_F(RxmonTest, MissingDeviceModuleExits3) {
  // A copy of rxmon where the loader finds no librecvdev.so.
  const std::filesystem::path copy = m_dir / "alone" / "rxmon";
  std::filesystem::create_directories(copy.parent_path());
  std::filesystem::copy_file(RXMON_PATH, copy);
  const std::string command = "env -u WINPLAT_LIBRARY_PATH '" + copy.string() + "' 'Wireless\\0000' 2>&1";
  FILE* pipe = popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::string out;
  char buffer[512];
  for (std::size_t n; (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
  const int status = pclose(pipe);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 3);
  EXPECT_EQ(out.rfind("rxmon: cannot load the device module recvdev.dll", 0), 0u) << out;
  EXPECT_EQ(Lines(out).size(), 1u) << out;
}

TEST_F(RxmonTest, ReplaysTheWholeLogAndExitsWhenIdle) {
  const std::string registry = ReplayRegistry(flexgen::DescriptionWords(
      "frame 0\n alpha addr=0 \"HELLO\\tWORLD\"\nframe 1\n numeric addr=0 \"555-0123\"\n"
      "frame 2\n alpha addr=1 \"NOT OURS\"\n"));
  // Granularity 1: one packet per step, so the end is found only after many ticks.
  const Result r = Run("--registry '" + registry + "' --run --granularity 1 --until-idle --jsonl 'Wireless\\0000' 0x1234/7");
  EXPECT_EQ(r.exit_code, 0) << r.err;
  const std::vector<std::string> lines = Lines(r.out);
  ASSERT_EQ(lines.size(), 3u) << r.out;
  EXPECT_NE(lines[0].find("\"kind\":2,\"source_primary\":4660,\"source_secondary\":7,\"error_indicator\":0"),
            std::string::npos)
      << lines[0];
  EXPECT_NE(lines[0].find("\"text\":\"HELLO\\tWORLD\",\"hex\":\"48454c4c4f09574f524c44\"}"), std::string::npos)
      << lines[0];
  EXPECT_NE(lines[1].find("\"kind\":1,"), std::string::npos) << lines[1];
  EXPECT_NE(lines[1].find("\"text\":\"555-0123\""), std::string::npos) << lines[1];
  // Replaying, every slot is looked up: an empty one gives a zero source.
  EXPECT_NE(lines[2].find("\"source_primary\":0,\"source_secondary\":0,"), std::string::npos) << lines[2];
}

TEST_F(RxmonTest, RunNeedsAReplay) {
  const std::string registry = ReplayRegistry({});
  // With no packet log file the replay cannot start: the context fails with 13.
  std::filesystem::remove(m_dir / "replay.pkt");
  const Result r = Run("--registry '" + registry + "' --run 'Wireless\\0000'");
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_NE(r.err.find("code 13 "), std::string::npos) << r.err;
}

TEST_F(RxmonTest, SigtermDeletesTheContextAndExits0) {
  const std::string registry =
      ReplayRegistry(flexgen::DescriptionWords("frame 0\n alpha addr=0 \"FIRST\"\n"));
  int out_pipe[2];
  ASSERT_EQ(pipe(out_pipe), 0);
  const std::string err_path = (m_dir / "stderr").string();
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    dup2(out_pipe[1], 1);
    close(out_pipe[0]);
    close(out_pipe[1]);
    execl(RXMON_PATH, RXMON_PATH, "--registry", registry.c_str(), "--run", "Wireless\\0000", "0x1234",
          static_cast<char*>(nullptr));
    _exit(127);
  }
  close(out_pipe[1]);
  // The first message shows that the loop runs; then only the signal ends it.
  std::string out;
  char c;
  while (out.find('\n') == std::string::npos && read(out_pipe[0], &c, 1) == 1) out += c;
  EXPECT_NE(out.find("\"FIRST\""), std::string::npos) << out;
  ASSERT_EQ(kill(child, SIGTERM), 0);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  close(out_pipe[0]);
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
