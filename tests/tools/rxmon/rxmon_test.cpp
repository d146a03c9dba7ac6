// rxmon run as a program: --help, bad arguments, a failing creation, a replay to the end, and SIGTERM.
#include "program_run.h"
#include "pktlog/format.h"

#include <flexgen/description.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <signal.h>
#include <sys/wait.h>
#include <fcntl.h>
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
using recvdev_test::ReadAll;

class RxmonTest : public ::testing::Test {
 protected:

  Result Run(const std::string& args) { return RunCommand(std::string(RXMON_PATH) + " " + args); }

  // `shell_command` through the shell (a pipeline too), with its standard error kept apart.
  Result RunCommand(const std::string& shell_command) {
    return recvdev_test::RunProgram("{ " + shell_command + "; }", m_temp);
  }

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

  // A copy of rxmon in a directory of its own, so that the module's log
  // beside it is this test's alone; run with `registry` through `env`.
  std::string OwnRxmon(const std::string& registry) {
    const std::filesystem::path copy = m_dir / "bin" / "rxmon";
    std::filesystem::create_directories(copy.parent_path());
    std::filesystem::copy_file(RXMON_PATH, copy, std::filesystem::copy_options::overwrite_existing);
    return "env WINPLAT_LIBRARY_PATH='" + std::string(RECVDEV_LIB_DIR) + "' RECVDEV_REGISTRY='" + registry + "' '" +
           copy.string() + "'";
  }
  std::string OwnLog() { return ReadAll(m_dir / "bin" / "recvdev.log"); }

  // The sample receiver on COM1, which is the network serial server at `port`.
  std::string LiveRegistry(int port) {
    const std::filesystem::path registry = m_dir / "live.reg";
    std::ofstream(registry, std::ios::binary)
        << ReadAll(RECEIVER_REG) << "\n[HKEY_LOCAL_MACHINE\\Software]\n\n[HKEY_LOCAL_MACHINE\\Software\\Recvdev]\n\n"
        << "[HKEY_LOCAL_MACHINE\\Software\\Recvdev\\Ports]\n\"COM1\"=\"rfc2217://127.0.0.1:" << port << "\"\n";
    return registry.string();
  }

  recvdev_test::TempDir m_temp;
  const std::filesystem::path m_dir = m_temp.Dir();
};

// rxemu as a child process on a port of its own choosing; stopped with the object.
class Emulator {
 public:
  explicit Emulator(const std::filesystem::path& dir, const std::vector<std::string>& args) : m_out(dir / "rxemu.out") {
    m_pid = fork();
    if (m_pid == 0) {
      const int fd = ::open(m_out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      dup2(fd, 1);
      dup2(fd, 2);
      std::vector<std::string> all = {RXEMU_PATH, "--listen", "127.0.0.1:0", "--duration", "60"};
      all.insert(all.end(), args.begin(), args.end());
      std::vector<char*> argv;
      for (std::string& a : all) argv.push_back(a.data());
      argv.push_back(nullptr);
      execv(RXEMU_PATH, argv.data());
      _exit(127);
    }
  }
  ~Emulator() {
    if (m_pid > 0) {
      kill(m_pid, SIGTERM);
      waitpid(m_pid, nullptr, 0);
    }
  }
  // The port it listens on, or 0 if it does not say so within 10 s.
  int Port() {
    for (int i = 0; i < 200; ++i) {
      const std::string out = ReadAll(m_out);
      const std::size_t at = out.find("listening on 127.0.0.1:");
      if (at != std::string::npos) return std::atoi(out.c_str() + at + 23);
      usleep(50000);
    }
    return 0;
  }

 private:
  std::filesystem::path m_out;
  pid_t m_pid = -1;
};

// Lines of `text` that contain `part`.
std::vector<std::string> LinesWith(const std::string& text, const std::string& part) {
  std::vector<std::string> found;
  for (const std::string& line : Lines(text)) {
    if (line.find(part) != std::string::npos) found.push_back(line);
  }
  return found;
}

TEST_F(RxmonTest, HelpNamesTheOptionsAndExitCodes) {
  const Result r = Run("--help");
  EXPECT_EQ(r.exit_code, 0);
  for (const char* word : {"usage: rxmon", "--registry", "--jsonl", "--run", "--granularity", "--until-idle",
                           "--repeat-window", "--drop-repeats", "--source", "--kind", "--error", "--match", "--mqtt URL",
                           "--mqtt-settings", "--spool DIR", "--spool-max", "--output FILE", "exit codes"}) {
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
      "--mqtt mqtt://gw:hunter2@127.0.0.1:1/p Wireless",  // a password on the command line
      "--mqtt http://127.0.0.1:1/p Wireless",
      "--mqtt mqtt://127.0.0.1:1 Wireless",                // no topic prefix
      "--spool /tmp/none Wireless",                        // a spool without a broker
      "--mqtt mqtt://127.0.0.1:1/p --spool-max 1K Wireless",
      "--output",
  };
  for (const char* args : cases) {
    const Result r = Run(args);
    EXPECT_EQ(r.exit_code, 2) << args;
    ASSERT_EQ(Lines(r.err).size(), 1u) << args << ": " << r.err;
    EXPECT_EQ(r.err.rfind("rxmon: ", 0), 0u) << r.err;
    EXPECT_TRUE(r.out.empty()) << args;
    EXPECT_EQ(r.err.find("hunter2"), std::string::npos) << r.err;
  }
}

// The broker's password is never taken from a file others may read, and
// never repeated; nothing is created before the settings are good.
TEST_F(RxmonTest, ASettingsFileOthersMayReadIsRefusedWithoutShowingThePassword) {
  const std::filesystem::path settings = m_dir / "broker.conf";
  std::ofstream(settings) << "password = hunter2\n";
  std::filesystem::permissions(settings, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write |
                                             std::filesystem::perms::group_read | std::filesystem::perms::others_read);
  const std::string spool = (m_dir / "spool").string();
  const Result r = Run("--mqtt mqtt://gw@127.0.0.1:1/p --mqtt-settings '" + settings.string() + "' --spool '" + spool +
                       "' Wireless");
  EXPECT_EQ(r.exit_code, 2);
  EXPECT_NE(r.err.find("other users may read it (mode 0644): chmod 600"), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("hunter2"), std::string::npos) << r.err;
  EXPECT_FALSE(std::filesystem::exists(spool));
}

TEST_F(RxmonTest, FailingCreationReportsTheCodeAndTheLog) {
  // The temporary stream is destroyed at the end of this statement, which closes the file before
  // rxmon opens it.
  std::ofstream(m_dir / "empty.reg") << "REGEDIT4\n";
  const Result r = Run("--registry '" + (m_dir / "empty.reg").string() + "' 'Wireless\\0000' 0x1234");
  EXPECT_EQ(r.exit_code, 1);
  ASSERT_EQ(Lines(r.err).size(), 1u) << r.err;
  // The space after the number keeps a longer code such as 100 from matching.
  EXPECT_NE(r.err.find("class key 'Wireless\\0000': code 10 "), std::string::npos) << r.err;
  const std::string log = (std::filesystem::path(RXMON_PATH).parent_path() / "recvdev.log").string();
  EXPECT_NE(r.err.find("log: " + log + "\n"), std::string::npos) << r.err;
}

TEST_F(RxmonTest, MissingDeviceModuleExits3) {
  // A copy of rxmon where the loader finds no librecvdev.so.
  const std::filesystem::path copy = m_dir / "alone" / "rxmon";
  // copy_file does not create missing parent directories, so this has to come first.
  std::filesystem::create_directories(copy.parent_path());
  std::filesystem::copy_file(RXMON_PATH, copy);
  // Both streams share the pipe, so the single-line check below also proves that nothing else went
  // to standard output.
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
  // Status records aside (the tray tip), the three messages.
  const std::vector<std::string> lines = LinesWith(r.out, "\"hex\"");
  ASSERT_EQ(lines.size(), 3u) << r.out;
  EXPECT_NE(lines[0].find("\"seq\":1,"), std::string::npos) << lines[0];
  EXPECT_NE(lines[0].find("\"source_primary\":4660,\"source_primary_hex\":\"001234\",\"source_secondary\":7,"
                          "\"source_secondary_hex\":\"000007\",\"source\":\"4660/7 (001234/000007)\","
                          "\"client_data1\":1,\"client_data2\":1920494958,\"kind\":\"alphanumeric\",\"kind_number\":2,"
                          "\"error\":\"ok\",\"error_indicator\":0"),
            std::string::npos)
      << lines[0];
  EXPECT_NE(lines[0].find("\"text\":\"HELLO\\tWORLD\",\"hex\":\"48454c4c4f09574f524c44\""), std::string::npos)
      << lines[0];
  EXPECT_NE(lines[1].find("\"seq\":2,"), std::string::npos) << lines[1];
  EXPECT_NE(lines[1].find("\"kind\":\"numeric\",\"kind_number\":1,"), std::string::npos) << lines[1];
  EXPECT_NE(lines[1].find("\"text\":\"555-0123\""), std::string::npos) << lines[1];
  // Replaying, every slot is looked up: an empty one gives a zero source.
  EXPECT_NE(lines[2].find("\"source_primary\":0,\"source_primary_hex\":\"000000\",\"source_secondary\":0,"),
            std::string::npos)
      << lines[2];
  // rxmon added no such source: it has no client data for it.
  EXPECT_NE(lines[2].find("\"client_data1\":null,\"client_data2\":null,"), std::string::npos) << lines[2];
}

// The message records of a JSON-lines run, status and statistics records left out.
std::vector<nlohmann::json> MessageRecords(const std::string& out) {
  std::vector<nlohmann::json> records;
  for (const std::string& line : Lines(out)) {
    nlohmann::json record = nlohmann::json::parse(line);
    if (record.contains("seq")) records.push_back(std::move(record));
  }
  return records;
}

TEST_F(RxmonTest, EachMessageCarriesTheNetworkTimeOfItsFrame) {
  struct Case {
    const char* what;
    const char* time_line;  // in frame 0
    std::vector<nlohmann::json> want;  // per message
  };
  const Case cases[] = {
      {"date and time sent", " time 2027-01-01T12:00:00\n",
       {"2027-01-01T12:00:00.000", "2027-01-01T12:00:09.375", "2027-01-01T12:04:00.000"}},
      {"none sent", "", {nullptr, nullptr, nullptr}},
  };
  for (const Case& c : cases) {
    std::string description = std::string("frame 0\n") + c.time_line + " alpha addr=0 \"AT ZERO\"\n" +
                              "frame 5\n alpha addr=0 \"AT FIVE\"\n";
    // Frames up to 127 without messages; frame 0 of the next cycle is 240 s on.
    for (int f = 6; f < 128; ++f) description += "frame " + std::to_string(f) + "\n";
    description += "frame 0\n alpha addr=0 \"NEXT CYCLE\"\n";
    const std::string registry = ReplayRegistry(flexgen::DescriptionWords(description));
    const Result r = Run("--registry '" + registry + "' --run --until-idle --jsonl 'Wireless\\0000' 0x1234");
    ASSERT_EQ(r.exit_code, 0) << c.what << r.err;
    const std::vector<nlohmann::json> records = MessageRecords(r.out);
    ASSERT_EQ(records.size(), c.want.size()) << c.what << r.out;
    for (std::size_t i = 0; i < records.size(); ++i) {
      EXPECT_EQ(records[i]["network_time"], c.want[i]) << c.what << " " << records[i]["text"];
      EXPECT_EQ(records[i]["id_basis"], c.want[i].is_null() ? "receive-minute" : "network-time") << c.what;
    }
  }
}

TEST_F(RxmonTest, RepeatsAreMarkedOrDroppedAndFiltersSelect) {
  // Slot 0 is 0x1234, slot 1 is 0x5678.
  const std::string registry = ReplayRegistry(flexgen::DescriptionWords(
      "frame 0\n alpha addr=0 \"FIRE AT DOCK 4\"\nframe 1\n alpha addr=0 \"FIRE AT DOCK 4\"\n"
      "frame 2\n alpha addr=1 \"FIRE AT DOCK 4\"\nframe 3\n numeric addr=1 \"911\"\n"
      "frame 4\n tone addr=0\nframe 5\n alpha addr=0 err=1 \"BROKEN\"\n"));
  struct Case {
    const char* options;
    std::vector<std::pair<std::string, bool>> want;  // text, repeat
  };
  const Case cases[] = {
      {"", {{"FIRE AT DOCK 4", false}, {"FIRE AT DOCK 4", true}, {"FIRE AT DOCK 4", false}, {"911", false}, {"", false},
            {"BROKEN", false}}},
      {"--drop-repeats", {{"FIRE AT DOCK 4", false}, {"FIRE AT DOCK 4", false}, {"911", false}, {"", false},
                          {"BROKEN", false}}},
      {"--repeat-window 0", {{"FIRE AT DOCK 4", false}, {"FIRE AT DOCK 4", false}, {"FIRE AT DOCK 4", false},
                             {"911", false}, {"", false}, {"BROKEN", false}}},
      {"--source 0x5678", {{"FIRE AT DOCK 4", false}, {"911", false}}},
      {"--source 0x5678 --source 4660/0 --drop-repeats",
       {{"FIRE AT DOCK 4", false}, {"FIRE AT DOCK 4", false}, {"911", false}, {"", false}, {"BROKEN", false}}},
      {"--kind numeric --kind tone-only", {{"911", false}, {"", false}}},
      {"--error errors", {{"BROKEN", false}}},
      {"--match 'DOCK [0-9]$' --source 0x1234", {{"FIRE AT DOCK 4", false}, {"FIRE AT DOCK 4", true}}},
  };
  for (const Case& c : cases) {
    const Result r = Run("--registry '" + registry + "' --run --until-idle --jsonl " + c.options +
                         " 'Wireless\\0000' 0x1234 0x5678");
    ASSERT_EQ(r.exit_code, 0) << c.options << r.err;
    const std::vector<nlohmann::json> records = MessageRecords(r.out);
    std::vector<std::pair<std::string, bool>> got;
    for (const nlohmann::json& record : records) got.emplace_back(record["text"], record["repeat"]);
    EXPECT_EQ(got, c.want) << c.options << "\n" << r.out;
    // Sequence numbers count the records printed.
    for (std::size_t i = 0; i < records.size(); ++i) EXPECT_EQ(records[i]["seq"], i + 1) << c.options;
  }
}

TEST_F(RxmonTest, BadFilterAndRepeatOptionsAreRefused) {
  struct Case {
    const char* options;
    const char* reason;
  };
  const Case cases[] = {
      {"--kind alpha", "rxmon: --kind: unknown kind 'alpha'"},
      {"--error none", "rxmon: --error: unknown error indicator 'none'"},
      {"--match '(open'", "rxmon: --match: bad regular expression '(open'"},
      {"--match A --match B", "rxmon: --match: given twice"},
      {"--source 0x200000", "rxmon: --source: bad address '0x200000'"},
      {"--source", "rxmon: --source needs a value"},
      {"--repeat-window 86401", "rxmon: --repeat-window must be between 0 and 86400 seconds, not '86401'"},
      {"--repeat-window -1", "rxmon: --repeat-window must be between 0 and 86400"},
      {"--drop-repeats --repeat-window 0", "rxmon: --drop-repeats needs a repeat window above 0"},
  };
  for (const Case& c : cases) {
    const Result r = Run("'Wireless\\0000' " + std::string(c.options));
    EXPECT_EQ(r.exit_code, 2) << c.options;
    EXPECT_EQ(r.err.rfind(c.reason, 0), 0u) << c.options << ": " << r.err;
  }
}

TEST_F(RxmonTest, RunNeedsAReplay) {
  // This writes an empty log as well as the registry, so deleting the log leaves PacketLogPath
  // naming a file that does not exist.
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
  // Forking directly gives the test the pid of rxmon itself; through popen there would be a shell
  // in between.
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    dup2(out_pipe[1], 1);
    close(out_pipe[0]);
    close(out_pipe[1]);
    // No shell is involved, so the key needs no quotes. Without --until-idle the end of the log
    // does not stop the program.
    execl(RXMON_PATH, RXMON_PATH, "--registry", registry.c_str(), "--run", "Wireless\\0000", "0x1234",
          static_cast<char*>(nullptr));
    // Reached only if execl fails. _exit skips the exit handlers and buffered output inherited
    // from the test process.
    _exit(127);
  }
  // While the parent held this end open, read could never report end of file, and a child that
  // died early would hang the test.
  close(out_pipe[1]);
  // The first message shows that the loop runs; then only the signal ends it.
  std::string out;
  char c;
  while (out.find('\n') == std::string::npos && read(out_pipe[0], &c, 1) == 1) out += c;
  EXPECT_NE(out.find("\"FIRST\""), std::string::npos) << out;
  ASSERT_EQ(kill(child, SIGTERM), 0);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  // The read end stays open until the child has gone, so a late write during shutdown cannot raise
  // SIGPIPE.
  close(out_pipe[0]);
  // A process killed by the default action of SIGTERM fails here; only one that handles the signal
  // and exits by itself passes.
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

// A receiver that reports a fault again and again ends its worker with a
// fatal error: rxmon says so as a status record and on standard error,
// deletes the context (the log closes with its statistics) and exits 4.
TEST_F(RxmonTest, AFatalDeviceErrorEndsRxmonWithExit4AndItsText) {
  Emulator emulator(m_dir, {"--fault", "status:4,0x07"});
  const int port = emulator.Port();
  ASSERT_NE(port, 0);
  const Result r = RunCommand("timeout 60 " + OwnRxmon(LiveRegistry(port)) + " --jsonl 'Wireless\\0000' 0x1234");
  EXPECT_EQ(r.exit_code, 4) << r.err;
  const std::string fatal = "Fatal Serial Device Error 135.  Please restart";
  EXPECT_EQ(LinesWith(r.err, "rxmon: the receiver has failed: " + fatal).size(), 1u) << r.err;
  EXPECT_EQ(LinesWith(r.out, "\"status\":\"fatal\",\"text\":\"" + fatal + "\"").size(), 1u) << r.out;
  EXPECT_EQ(LinesWith(r.out, "\"status\":\"receiver\",\"text\":\"Receiver: OK\"").size(), 1u) << r.out;
  const std::string log = OwnLog();
  EXPECT_LT(log.find(fatal), log.find("Words: Data")) << log;
  EXPECT_LT(log.find("Words: Data"), log.find("Closing Log")) << log;
}

// With --restart a fatal error is followed by a new context after a delay
// that grows; once the faults stop, the receiver runs again.
TEST_F(RxmonTest, RestartCreatesTheContextAgainAfterAFatalError) {
  Emulator emulator(m_dir, {"--fault", "status:4,0x07@0+6", "--idle-status", "8014"});
  const int port = emulator.Port();
  ASSERT_NE(port, 0);
  // A status line every second shows rxmon at work; 10 s after the faults
  // ended it is stopped.
  const Result r = RunCommand("timeout --preserve-status -s TERM 16 " + OwnRxmon(LiveRegistry(port)) +
                              " --jsonl --restart --status-every 1 'Wireless\\0000' 0x1234");
  EXPECT_EQ(r.exit_code, 0) << r.err;
  const std::vector<std::string> tries = LinesWith(r.err, "rxmon: creating the context again in ");
  ASSERT_FALSE(tries.empty()) << r.err;
  EXPECT_NE(tries[0].find(" in 1 s (try 2)"), std::string::npos) << tries[0];
  if (tries.size() > 1) {
    EXPECT_NE(tries[1].find(" in 2 s (try 3)"), std::string::npos) << tries[1];
  }
  // After the last fatal error the receiver came up and stayed up.
  const std::vector<std::string> lines = Lines(r.out);
  std::size_t last_fatal = 0;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (lines[i].find("\"status\":\"fatal\"") != std::string::npos) last_fatal = i;
  }
  ASSERT_NE(last_fatal, 0u) << r.out;
  std::size_t up_again = 0;
  for (std::size_t i = last_fatal; i < lines.size() && up_again == 0; ++i) {
    if (lines[i].find("\"status\":\"receiver\",\"text\":\"Receiver: OK\"") != std::string::npos) up_again = i;
  }
  ASSERT_NE(up_again, 0u) << r.out;
  // Still at work afterwards: the statistics lines go on, with the receiver OK.
  EXPECT_NE(lines.back().find("\"statistics\":{\"messages\":"), std::string::npos) << r.out;
  EXPECT_NE(lines.back().find("\"receiver\":\"Receiver: OK\""), std::string::npos) << r.out;
}

// A reader that goes away (`rxmon | head -1`) ends rxmon as a signal does:
// the context is deleted, the log ends with its statistics and closes, and
// the exit status is 0. Without --run a replay says what it waits for.
TEST_F(RxmonTest, AClosedOutputDeletesTheContextAndExits0) {
  const std::string registry = ReplayRegistry(flexgen::DescriptionWords("frame 0\n alpha addr=0 \"FIRST\"\n"));
  const Result r =
      RunCommand("(" + OwnRxmon(registry) + " --run --status-every 1 'Wireless\\0000' 0x1234; echo exit $? >&2) | head -1");
  EXPECT_EQ(Lines(r.out).size(), 1u) << r.out;
  EXPECT_NE(r.err.find("exit 0\n"), std::string::npos) << r.err;
  const std::string log = OwnLog();
  ASSERT_NE(log.find("Words: Data"), std::string::npos) << log;
  EXPECT_LT(log.find("Words: Data"), log.find("Closing Log")) << log;

  const Result waiting = RunCommand("timeout --preserve-status -s TERM 3 " + OwnRxmon(registry) + " 'Wireless\\0000' 0x1234");
  EXPECT_EQ(waiting.exit_code, 0) << waiting.err;
  EXPECT_NE(waiting.err.find("rxmon: the replay waits for Run in the Simulator Control dialog; give --run"),
            std::string::npos)
      << waiting.err;
}

}  // namespace
