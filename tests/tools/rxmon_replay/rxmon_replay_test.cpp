// rxmon replaying a million-packet log delivers exactly the messages pagedecode finds in it, in order.
#include "temp_dir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <unistd.h>

namespace {

namespace fs = std::filesystem;

// Sends one generated packet log down two paths and compares the results message by message.
// pagedecode reads the log directly, while rxmon replays it through a registry that names the log.
// The log must exist first, then the registry is imported and pointed at it, and only then does
// rxmon run. Every file lives in one TempDir, and each command must exit with 0 before the next
// step starts.
constexpr char kClassKey[] = "HKLM\\System\\CurrentControlSet\\Services\\Class\\Wireless\\0000";

using recvdev_test::TempDir;

// Single quotes for the shell.
std::string Quoted(const std::string& text) {
  // A quote inside the text closes the string, adds an escaped quote and opens it again: it's
  // becomes 'it'\''s'.
  std::string out = "'";
  for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// An abnormal end gives -1, so comparing with 0 catches it together with ordinary failures.
int RunCommand(const std::string& command) {
  const int status = std::system(command.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::vector<std::string> Lines(const std::string& path) {
  std::ifstream in(path);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The string value that follows `key` (e.g. `,"hex":"`) in a JSON line; the
// values compared are hex digits, which need no unescaping.
std::string HexField(const std::string& line, const std::string& key) {
  // The last occurrence counts. For the key ,"hex":" a line ending in ,"hex":"4142"} gives 4142.
  const size_t at = line.rfind(key);
  if (at == std::string::npos) return "<missing>";
  const size_t start = at + key.size();
  const size_t end = line.find('"', start);
  return end == std::string::npos ? "<unterminated>" : line.substr(start, end - start);
}

TEST(RxmonReplayTest, AMillionPacketReplayDeliversWhatPagedecodeFindsInOrder) {
  TempDir dir;
  const std::string log = dir.Path("traffic.pkt");
  const std::string registry = dir.Path("registry.reg");

  // 28000 frames of mixed traffic: a little over a million packets.
  ASSERT_EQ(RunCommand(std::string(PKTGEN_PATH) + " -q --frames 28000 --sources 8 --seed 7 -o " + Quoted(log)), 0);
  const auto records = fs::file_size(log) / 4;
  ASSERT_GE(records, 1000000u);

  ASSERT_EQ(RunCommand(std::string(PAGEDECODE_PATH) + " --jsonl --no-flush " + Quoted(log) + " > " + Quoted(dir.Path("decoded.jsonl"))), 0);
  const std::vector<std::string> decoded = Lines(dir.Path("decoded.jsonl"));

  const std::string rxreg = std::string(RXREG_PATH) + " --file " + Quoted(registry);
  ASSERT_EQ(RunCommand(rxreg + " import " + Quoted(REPLAY_REG_PATH)), 0);
  ASSERT_EQ(RunCommand(rxreg + " set " + Quoted(kClassKey) + " PacketLogPath --sz " + Quoted(log)), 0);

  const auto started = std::chrono::steady_clock::now();
  ASSERT_EQ(RunCommand(std::string(RXMON_PATH) + " --registry " + Quoted(registry) +
                " --run --until-idle --jsonl 'Wireless\\0000' > " + Quoted(dir.Path("replayed.jsonl")) + " 2> " +
                Quoted(dir.Path("rxmon.err"))),
            0);
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  // Messages only: the receiver's status changes come as records of their own.
  std::vector<std::string> replayed = Lines(dir.Path("replayed.jsonl"));
  std::erase_if(replayed, [](const std::string& line) { return line.find("{\"time\":\"", 0) == 0 &&
                                                               line.find("\",\"status\":\"") != std::string::npos; });

  ASSERT_GT(decoded.size(), 50000u) << "the log holds many times the queue's 63 messages per step";
  EXPECT_EQ(replayed.size(), decoded.size());
  size_t mismatches = 0;
  for (size_t i = 0; i < std::min(replayed.size(), decoded.size()); ++i) {
    if (HexField(replayed[i], ",\"hex\":\"") != HexField(decoded[i], ",\"text\":\"")) {
      if (++mismatches <= 3) ADD_FAILURE() << "message " << i << ":\n  rxmon:      " << replayed[i] << "\n  pagedecode: " << decoded[i];
    }
  }
  EXPECT_EQ(mismatches, 0u);
  EXPECT_TRUE(Lines(dir.Path("rxmon.err")).empty()) << Lines(dir.Path("rxmon.err")).front();

  std::printf("replayed %zu packets, %zu messages in %.2f s: %.0f messages/s, %.0f packets/s\n",
              static_cast<size_t>(records), replayed.size(), seconds, replayed.size() / seconds, records / seconds);
  ::testing::Test::RecordProperty("packets", std::to_string(records));
  ::testing::Test::RecordProperty("messages", std::to_string(replayed.size()));
  ::testing::Test::RecordProperty("seconds", std::to_string(seconds));
}

}  // namespace
