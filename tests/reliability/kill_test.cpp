// Writers killed by SIGKILL at random points, many times over: what each file holds afterwards.
#include "config/debug_log.h"
#include "delivery/packet_log_reader.h"
#include "delivery/packet_log_writer.h"

#include <pktlog/pktlog.h>
#include <winplat/base.h>
#include <winplat/clock.h>
#include <winplat/registry.h>
#include <winplat/time.h>

#include "scratch_registry.h"
#include "temp_dir.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <ctime>
#include <functional>
#include <random>
#include <string>
#include <vector>

using namespace recvdev;

namespace {

using recvdev_test::ReadAll;
using recvdev_test::TempDir;

constexpr int kRounds = 120;

// Forks a child that runs `writer` (which calls `ready` once it is writing and
// never returns), kills it after a random delay of up to `max_delay_us`, and
// reaps it. False when the child did not become ready or ended by itself.
bool RunAndKill(const std::function<void(const std::function<void()>& ready)>& writer, std::mt19937& random,
                unsigned max_delay_us) {
  int fds[2];
  if (::pipe(fds) != 0) return false;
  const pid_t pid = ::fork();
  if (pid < 0) return false;
  if (pid == 0) {
    ::close(fds[0]);
    writer([&] {
      const char byte = 'r';
      (void)!::write(fds[1], &byte, 1);
    });
    ::_exit(3);  // a writer that returns is a fault the parent reports
  }
  ::close(fds[1]);
  pollfd p{fds[0], POLLIN, 0};
  char byte = 0;
  const bool ready = ::poll(&p, 1, 10000) == 1 && ::read(fds[0], &byte, 1) == 1;
  ::close(fds[0]);
  if (ready) ::usleep(std::uniform_int_distribution<unsigned>(0, max_delay_us)(random));
  ::kill(pid, SIGKILL);
  int status = 0;
  ::waitpid(pid, &status, 0);
  return ready && WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
}

// ---- registry --------------------------------------------------------------

constexpr const char* kKey = "Software\\Recvdev\\Crash";
constexpr DWORD kBigSize = 40000;  // several write calls per rewrite

LONG SetString(const char* name, const std::string& text) {
  HKEY key = nullptr;
  LONG error = RegCreateKeyExA(HKEY_CURRENT_USER, kKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr);
  if (error != ERROR_SUCCESS) return error;
  error = RegSetValueExA(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                         static_cast<DWORD>(text.size() + 1));
  RegCloseKey(key);
  return error;
}

LONG GetString(const char* name, std::string& text) {
  HKEY key = nullptr;
  LONG error = RegOpenKeyA(HKEY_CURRENT_USER, kKey, &key);
  if (error != ERROR_SUCCESS) return error;
  std::vector<char> buffer(kBigSize + 16);
  DWORD size = static_cast<DWORD>(buffer.size());
  DWORD type = 0;
  error = RegQueryValueExA(key, name, nullptr, &type, reinterpret_cast<BYTE*>(buffer.data()), &size);
  RegCloseKey(key);
  if (error == ERROR_SUCCESS) text.assign(buffer.data(), size ? size - 1 : 0);
  return error;
}

// Whether a writer could take the registry's lock this moment.
bool LockIsFree(const std::string& lock_path) {
  const int fd = ::open(lock_path.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) return errno == ENOENT;
  const bool free = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
  ::close(fd);
  return free;
}

TEST(KilledWriter, RegistryIsTheOldOrTheNewFileAndTheLockIsFree) {
  recvdev_test::ScratchRegistry registry;
  const std::string path = std::getenv("RECVDEV_REGISTRY");
  ASSERT_EQ(SetString("Keep", "written before every round"), ERROR_SUCCESS);
  ASSERT_EQ(SetString("Big", std::string(kBigSize, 'a')), ERROR_SUCCESS);
  std::mt19937 random(16);
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    std::string before;
    ASSERT_EQ(GetString("Big", before), ERROR_SUCCESS);
    ASSERT_TRUE(RunAndKill(
        [&](const std::function<void()>& ready) {
          ready();
          // Each rewrite changes every byte of the big value: a mix would show.
          for (char letter = before[0];; letter = letter == 'z' ? 'a' : static_cast<char>(letter + 1)) {
            const char next = letter == 'z' ? 'a' : static_cast<char>(letter + 1);
            SetString("Big", std::string(kBigSize, next));
          }
        },
        random, 3000));
    const std::string text = ReadAll(path);
    ASSERT_FALSE(text.empty());
    std::string keep, big;
    ASSERT_EQ(GetString("Keep", keep), ERROR_SUCCESS);
    EXPECT_EQ(keep, "written before every round");
    ASSERT_EQ(GetString("Big", big), ERROR_SUCCESS);
    ASSERT_EQ(big.size(), kBigSize);
    EXPECT_EQ(big.find_first_not_of(big[0]), std::string::npos) << "a mix of two rewrites";
    // The killed writer's flock went with its process, so the next one is not kept out.
    EXPECT_TRUE(LockIsFree(path + ".lock"));
    ASSERT_EQ(SetString("Keep", "written before every round"), ERROR_SUCCESS);
  }
}

// ---- packet log --------------------------------------------------------------

constexpr std::uint32_t kMaxPackets = 400000;

TEST(KilledWriter, PacketLogHoldsTheFirstPacketsInOrderAndATornTailIsIgnored) {
  TempDir dir;
  const std::string path = dir.Path("packets.pkt");
  std::mt19937 random(54);
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    ASSERT_TRUE(RunAndKill(
        [&](const std::function<void()>& ready) {
          PacketLogWriter writer;
          writer.Open(path.c_str());
          DebugLog closed_log;
          ready();
          for (std::uint32_t n = 0; n < kMaxPackets; ++n) {
            const BYTE packet[4] = {static_cast<BYTE>(n), static_cast<BYTE>(n >> 8), static_cast<BYTE>(n >> 16),
                                    static_cast<BYTE>(n >> 24)};
            writer.Append(packet, closed_log);
          }
          for (;;) ::pause();
        },
        random, 2000));
    // Whatever the moment of the kill, the records are packets 0, 1, 2, ... with none lost between.
    const pktlog::Contents contents = pktlog::ReadAll(path);
    for (std::size_t i = 0; i < contents.words.size(); ++i) {
      ASSERT_EQ(contents.words[i], i) << "record " << i;
    }
    EXPECT_EQ(contents.trailing_bytes, 0u);
  }
}

// A kill cannot split the writer's single 4-byte write, but a crash of the
// machine can leave a torn record: both readers count whole records only.
TEST(KilledWriter, PartialRecordAtTheEndIsReportedByTheToolReaderAndSkippedByReplay) {
  TempDir dir;
  const std::string path = dir.Path("torn.pkt");
  for (unsigned torn : {1u, 2u, 3u}) {
    SCOPED_TRACE(torn);
    std::string bytes = {0x7F, 0x00, 0x12, 0x34, 0x01, 0x02, 0x03, 0x04};
    bytes.append(std::string("\x0A\x0B\x0C", torn));
    recvdev_test::WriteAll(path, bytes);
    const pktlog::Contents contents = pktlog::ReadAll(path);
    EXPECT_EQ(contents.words, (std::vector<std::uint32_t>{0x7F001234u, 0x01020304u}));
    EXPECT_EQ(contents.trailing_bytes, torn);
    PacketLogReader reader;
    ASSERT_TRUE(reader.Open(path.c_str()));
    EXPECT_EQ(reader.RecordCount(), 2u);
    EXPECT_EQ(reader.TrailingBytes(), torn);
    std::vector<PacketBytes> packets;
    EXPECT_EQ(reader.ReadBatch(0, 10, packets), 2u);
    EXPECT_EQ(reader.ReadBatch(2, 10, packets), 0u);
  }
}

// ---- diagnostic log ----------------------------------------------------------

constexpr DWORD kLineLength = 40;
constexpr DWORD kLineCount = 16;
constexpr int kStampChars = 17;

// Round `round` writes on its own day, so that later rounds stamp later.
SYSTEMTIME RoundStart(int round, int hour) {
  std::tm day{};
  day.tm_year = 126;
  day.tm_mon = 0;
  day.tm_mday = 1 + round;
  day.tm_hour = hour;
  day.tm_isdst = 0;
  const std::time_t t = ::timegm(&day);
  std::tm norm{};
  ::gmtime_r(&t, &norm);
  return SYSTEMTIME{static_cast<WORD>(norm.tm_year + 1900), static_cast<WORD>(norm.tm_mon + 1),
                    static_cast<WORD>(norm.tm_wday), static_cast<WORD>(norm.tm_mday),
                    static_cast<WORD>(norm.tm_hour), 0, 0, 0};
}

// Stamps in ring order, as sortable numbers: YYMMDDhhmmss (the test years are all 20xx).
long long SortKey(const std::string& line) {
  int mo, d, y, h, mi, s;
  if (std::sscanf(line.c_str(), "%2d/%2d/%2d %2d:%2d:%2d", &mo, &d, &y, &h, &mi, &s) != 6) return -1;
  return ((((y * 100LL + mo) * 100 + d) * 100 + h) * 100 + mi) * 100 + s;
}

std::string TextOf(const std::string& line) {
  std::string text = line.substr(19, kLineLength - 21);
  text.erase(text.find_last_not_of(' ') + 1);
  return text;
}

void ExpectRingIntact(const std::string& file) {
  ASSERT_EQ(file.size(), kLineLength * kLineCount);
  std::vector<std::string> lines;
  for (DWORD i = 0; i < kLineCount; ++i) lines.push_back(file.substr(i * kLineLength, kLineLength));
  DWORD opening = kLineCount;  // the line this round's reopen wrote (earlier rounds' may remain)
  for (DWORD i = 0; i < kLineCount; ++i) {
    ASSERT_EQ(lines[i].substr(kLineLength - 2), "\r\n") << "line " << i;
    const bool reopen = TextOf(lines[i]) == "Opening Log" && lines[i].substr(9, 8) == "23:00:00";
    if (reopen && (opening == kLineCount || SortKey(lines[i]) > SortKey(lines[opening]))) opening = i;
  }
  ASSERT_LT(opening, kLineCount) << file;
  // From the line after "Closing Log" (the oldest) all the way round: never-written lines first,
  // then stamps that never go back, and the reopen's two lines last.
  const DWORD oldest = (opening + 2) % kLineCount;
  long long previous = -1;
  bool seen_stamp = false;
  for (DWORD k = 0; k < kLineCount; ++k) {
    const DWORD i = (oldest + k) % kLineCount;
    const std::string& line = lines[i];
    if (line == std::string(kLineLength - 2, ' ') + "\r\n") {
      EXPECT_FALSE(seen_stamp) << "blank line " << i << " after written ones\n" << file;
      continue;
    }
    const long long key = SortKey(line);
    ASSERT_GE(key, 0) << "line " << i << ": " << line;
    EXPECT_GE(key, previous) << "line " << i << " goes back in time\n" << file;
    previous = key;
    seen_stamp = true;
    const std::string text = TextOf(line);
    const std::string& after = lines[(i + 1) % kLineCount];
    const bool killed_line = TextOf(after) == "Opening Log" && after.substr(9, 8) == "23:00:00";
    const bool ours = text == "Opening Log" || text == "Closing Log";
    // A writer's lines say the time they were stamped; only the one a writer was killed in (right
    // before a reopen's "Opening Log") may be torn.
    if (!ours && !killed_line) {
      EXPECT_EQ(text, "at " + line.substr(9, 8)) << "line " << i;
    }
  }
}

TEST(KilledWriter, DiagnosticLogRingIsFoundAndContinuedAfterEachKill) {
  TempDir dir;
  const std::string path = dir.Path("recvdev.log");
  std::mt19937 random(61);
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    ASSERT_TRUE(RunAndKill(
        [&](const std::function<void()>& ready) {
          winplat::VirtualClockOptions options;
          options.wall_start = RoundStart(round, 0);
          winplat::VirtualClock clock(options);
          clock.Run([&] {
            DebugLog log;
            if (!log.Open(path.c_str(), kLineLength, kLineCount)) return;
            ready();
            // One line a virtual second, for under an hour, then wait for the kill.
            for (int n = 0; n < 3000; ++n) {
              SYSTEMTIME now;
              GetLocalTime(&now);
              log.Printf("at %02u:%02u:%02u\n", now.wHour, now.wMinute, now.wSecond);
              Sleep(1000);
            }
            for (;;) ::pause();
          });
        },
        random, 400));
    winplat::VirtualClockOptions options;
    options.wall_start = RoundStart(round, 23);
    winplat::VirtualClock clock(options);
    clock.Run([&] {
      DebugLog log;
      ASSERT_TRUE(log.Open(path.c_str(), kLineLength, kLineCount));
      log.Close();
    });
    ExpectRingIntact(ReadAll(path));
  }
}

}  // namespace
