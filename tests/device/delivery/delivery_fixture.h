// Test doubles for the message manager: a recording host, device and settings, a log read back as lines.
#pragma once

#include "config/debug_log.h"
#include "delivery/delivery_host.h"
#include "delivery/message_manager.h"
#include "core/receiver_device.h"
#include "core/status_codes.h"

#include "log_lines.h"
#include "temp_dir.h"
#include "fixed_config.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

using namespace recvdev;

namespace delivery_test {

// The 4 little-endian bytes that the receiver device hands over for a packet word.
inline std::array<BYTE, 4> Bytes(std::uint32_t word) {
  // Lowest byte first: 0x01020304 becomes 04 03 02 01.
  return {static_cast<BYTE>(word), static_cast<BYTE>(word >> 8), static_cast<BYTE>(word >> 16),
          static_cast<BYTE>(word >> 24)};
}

using FakeConfig = FixedConfig;

class FakeDevice : public ReceiverDevice {
 public:
  void Attach(ContextServices&) override {}
  DWORD Start() override { return kStarted; }
  DWORD Stop() override { return 0; }
  DWORD SendWords(const DWORD* words, DWORD byte_count) override {
    for (DWORD i = 0; i < byte_count / 4; ++i) sent.push_back(words[i]);
    return 0;
  }
  DWORD Escape() override { return 0; }
  DWORD ResetReceiver() override {
    ++resets;
    return 0;
  }

  std::vector<DWORD> sent;
  int resets = 0;
};

enum class Window { Status, Notify };

struct Posted {
  Window window;
  UINT message;
  LPARAM lparam;
};

class RecordingHost : public DeliveryHost {
 public:
  RecordingHost() : m_log_path(m_dir.Path("recvdev.log")) {
    EXPECT_TRUE(m_log.Open(m_log_path.c_str(), 200, 4000));
  }
  DebugLog& Log() override { return m_log; }
  const ConfigSource* Config() override { return &config; }
  // Clearing with_device lets a test run the manager with no receiver attached.
  ReceiverDevice* Device() override { return with_device ? &device : nullptr; }
  // Posts come from the packet thread and the client's thread alike.
  void PostStatusEvent(DWORD event) override { Record({Window::Status, StatusMsgEvent, static_cast<LPARAM>(event)}); }
  void PostStatusMessage(UINT message) override { Record({Window::Status, message, 0}); }
  void PostNotify() override { Record({Window::Notify, WM_USER, 0}); }

  // The texts of the log's lines in order, without stamps and padding, from
  // the line after "Opening Log".
  std::vector<std::string> LogLines() const {
    std::vector<std::string> lines =
        recvdev_test::LogTexts(recvdev_test::ReadAll(m_log_path), DebugLog::kStampLength);
    std::erase(lines, std::string("Opening Log"));
    return lines;
  }

  // Posts of one window's message kind, in order.
  std::vector<LPARAM> StatusEvents() {
    std::lock_guard<std::mutex> guard(m_posts_mutex);
    std::vector<LPARAM> events;
    for (const auto& p : m_posts)
      if (p.window == Window::Status && p.message == StatusMsgEvent) events.push_back(p.lparam);
    return events;
  }
  size_t Count(Window window, UINT message) {
    std::lock_guard<std::mutex> guard(m_posts_mutex);
    size_t n = 0;
    // The comparison adds 1 for a match and 0 otherwise.
    for (const auto& p : m_posts) n += (p.window == window && p.message == message);
    return n;
  }
  void ClearPosts() {
    std::lock_guard<std::mutex> guard(m_posts_mutex);
    m_posts.clear();
  }

  std::string TempPath(const std::string& name) const { return m_dir.Path(name); }

  FakeConfig config;
  FakeDevice device;
  bool with_device = true;

 private:
  void Record(const Posted& post) {
    // The same mutex guards the readers above, so a test may count posts while another thread is
    // still posting.
    std::lock_guard<std::mutex> guard(m_posts_mutex);
    m_posts.push_back(post);
  }

  std::mutex m_posts_mutex;
  std::vector<Posted> m_posts;
  recvdev_test::TempDir m_dir;
  std::string m_log_path;
  DebugLog m_log;
};

// A manager on a recording host with a running stack session on this thread.
class ManagerTest : public testing::Test {
 protected:
  void SetUp() override {
    // The host comes first because the manager gets its settings and its log through it.
    manager.AttachHost(host);
    manager.Open();
  }
  void TearDown() override { manager.EndSession(); }

  // A failed ASSERT leaves only this helper, not the test that called it.
  void StartStack() { ASSERT_EQ(manager.StartSession(), 0u); }

  void Feed(const std::vector<std::uint32_t>& words) {
    for (std::uint32_t word : words) {
      auto bytes = Bytes(word);
      // Zero is expected even for packets that the stack rejects or that arrive without a session;
      // those failures show in the log and the counters instead.
      ASSERT_EQ(manager.ProcessPacket(bytes.data()), 0u);
    }
  }

  // Takes messages until the manager returns null, which leaves the queue empty. The caller owns
  // the results, in the order they were taken.
  std::vector<std::unique_ptr<QueuedMessage>> TakeAll() {
    std::vector<std::unique_ptr<QueuedMessage>> all;
    while (auto message = manager.TakeMessage()) all.push_back(std::move(message));
    return all;
  }

  static tagWIRELESS_SOURCE Source(DWORD primary, DWORD secondary = 0, DWORD data = 0) {
    // Source(1234, 0x55, 7) gives {20, 7, 1234, 0x55, 8}.
    return tagWIRELESS_SOURCE{20, data, primary, secondary, data + 1};
  }

  // Must stay before manager: members are destroyed in reverse, and a manager with an open session
  // ends it in its destructor while the host still exists.
  RecordingHost host;
  MessageManager manager;
};

}  // namespace delivery_test
