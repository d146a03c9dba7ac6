// The JSON-lines file: records appended whole, and a reopen for log rotation that loses and tears nothing.
#include "file_sink.h"

#include "temp_dir.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using recvdev_test::TempDir;

TEST(FileSinkTest, AppendsToWhatIsThereAndReopensAfterRotation) {
  TempDir dir;
  const std::string path = dir.Path("messages.jsonl");
  recvdev_test::WriteAll(path, "{\"old\":1}\n");
  std::string error;
  std::unique_ptr<forward::FileSink> sink = forward::FileSink::Open(path, error);
  ASSERT_TRUE(sink) << error;
  ASSERT_TRUE(sink->Write("{\"n\":1}", error)) << error;
  fs::rename(path, dir.Path("messages.jsonl.1"));
  // Until the reopen, the rotated file still takes records: none is lost.
  ASSERT_TRUE(sink->Write("{\"n\":2}", error)) << error;
  sink->RequestReopen();
  ASSERT_TRUE(sink->Write("{\"n\":3}", error)) << error;
  EXPECT_EQ(recvdev_test::ReadAll(dir.Path("messages.jsonl.1")), "{\"old\":1}\n{\"n\":1}\n{\"n\":2}\n");
  EXPECT_EQ(recvdev_test::ReadAll(path), "{\"n\":3}\n");
}

TEST(FileSinkTest, AFailedReopenKeepsWritingToTheOldFileAndSaysSo) {
  TempDir dir;
  fs::create_directory(dir.Path("logs"));
  const std::string path = dir.Path("logs/messages.jsonl");
  std::string error;
  std::unique_ptr<forward::FileSink> sink = forward::FileSink::Open(path, error);
  ASSERT_TRUE(sink) << error;
  fs::rename(dir.Path("logs"), dir.Path("gone"));
  sink->RequestReopen();
  EXPECT_FALSE(sink->Write("{\"n\":1}", error));
  EXPECT_NE(error.find("cannot reopen"), std::string::npos) << error;
  EXPECT_EQ(recvdev_test::ReadAll(dir.Path("gone/messages.jsonl")), "{\"n\":1}\n");
  EXPECT_FALSE(forward::FileSink::Open(dir.Path("none/x.jsonl"), error));
}

// Rotations asked for from another thread while records are written: every
// record is in one of the files, whole, and in order within each.
TEST(FileSinkThreadedTest, RotationsDuringWritesLoseAndTearNoRecord) {
  TempDir dir;
  const std::string path = dir.Path("messages.jsonl");
  std::string error;
  std::unique_ptr<forward::FileSink> sink = forward::FileSink::Open(path, error);
  ASSERT_TRUE(sink) << error;
  constexpr int kRecords = 20000;
  std::atomic<bool> done{false};
  std::thread rotator([&] {
    for (int n = 1; !done.load(); ++n) {
      std::error_code ignored;
      fs::rename(path, dir.Path("rotated." + std::to_string(100000 + n)), ignored);
      sink->RequestReopen();
      std::this_thread::yield();
    }
  });
  const std::string padding(100, 'x');
  for (int i = 0; i < kRecords; ++i) {
    ASSERT_TRUE(sink->Write("{\"n\":" + std::to_string(i) + ",\"pad\":\"" + padding + "\"}", error)) << error;
  }
  done = true;
  rotator.join();

  std::vector<std::string> files;
  for (const auto& entry : fs::directory_iterator(dir.Dir())) {
    if (entry.path() != path) files.push_back(entry.path().string());
  }
  std::sort(files.begin(), files.end());  // rotated.* in rotation order, then the live file
  if (fs::exists(path)) files.push_back(path);
  std::vector<int> seen;
  for (const std::string& file : files) {
    const std::string text = recvdev_test::ReadAll(file);
    ASSERT_TRUE(text.empty() || text.back() == '\n') << file;
    for (const std::string& line : recvdev_test::Lines(text)) {
      const std::string tail = ",\"pad\":\"" + padding + "\"}";
      ASSERT_TRUE(line.starts_with("{\"n\":") && line.ends_with(tail)) << "torn: " << line;
      seen.push_back(std::stoi(line.substr(5)));
    }
  }
  ASSERT_EQ(seen.size(), static_cast<std::size_t>(kRecords));
  for (int i = 0; i < kRecords; ++i) ASSERT_EQ(seen[i], i);
  EXPECT_GT(files.size(), 2u) << "the rotations did not happen during the writes";
}

}  // namespace
