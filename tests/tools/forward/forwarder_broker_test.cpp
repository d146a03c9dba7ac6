// The forwarder against a real mosquitto on a free loopback port: messages delivered while the broker is away wait in the spool and go once it is back.
#include "forwarder.h"

#include "child_process.h"
#include "temp_dir.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <pwd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using recvdev_test::TempDir;

// Takes a forwarder through one broker outage: 1,000 messages with mosquitto up, 1,000 more after
// it is killed, then a restart on the same port. Broker owns the child process and can be started
// again, FreePort and Accepts settle where it listens and when it is ready, and Reports gathers
// the lines the forwarder's callback hands over. The test moves on when WaitFor sees a report line
// or an empty spool, so each phase begins from a known state.
int FreePort() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  // The port stays 0 from the value-initialisation, so bind() picks a free one and getsockname()
  // reads it back.
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
  ::close(fd);
  return ntohs(address.sin_port);
}

bool Accepts(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  ::close(fd);
  return ok;
}

// Waits for `done` with a generous limit; false when it never came.
template <typename F>
bool WaitFor(F done, std::chrono::seconds limit = std::chrono::seconds(30)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  // The condition is tested before the clock, so it is tried at least once even with a zero limit.
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

class Broker {
 public:
  Broker(const TempDir& dir, int port) : m_port(port), m_conf(dir.Path("mosquitto.conf")) {
    // The temporary stream closes at the end of the statement, so the file is complete before
    // Start() hands it to mosquitto. A mosquitto started as root changes to the configured user;
    // naming the current one keeps it on the account that runs the test.
    std::ofstream(m_conf) << "listener " << port << " 127.0.0.1\nallow_anonymous true\nlog_dest none\nuser "
                          << ::getpwuid(::getuid())->pw_name << "\n";
  }
  bool Start() {
    m_child = std::make_unique<recvdev_test::Child>(std::vector<std::string>{MOSQUITTO_PATH, "-c", m_conf});
    // A started process may not be listening yet, so only an accepted connection counts as up.
    return m_child->Started() && WaitFor([&] { return Accepts(m_port); }, std::chrono::seconds(10));
  }
  void Kill() { m_child.reset(); }  // SIGKILL

 private:
  const int m_port;
  const std::string m_conf;
  std::unique_ptr<recvdev_test::Child> m_child;
};

class Reports {
 public:
  void Add(const std::string& line) {
    std::lock_guard<std::mutex> guard(m_mutex);
    m_lines.push_back(line);
  }
  int Count(const std::string& part) {
    std::lock_guard<std::mutex> guard(m_mutex);
    int n = 0;
    for (const std::string& line : m_lines) n += line.find(part) != std::string::npos;
    return n;
  }

 private:
  std::mutex m_mutex;
  std::vector<std::string> m_lines;
};

TEST(ForwarderBrokerThreadedTest, MessagesDeliveredWhileTheBrokerIsAwayGoOnceItIsBack) {
  TempDir dir;
  const int port = FreePort();
  Broker broker(dir, port);
  ASSERT_TRUE(broker.Start());

  forward::ForwardOptions options;
  std::string error;
  options.mqtt = forward::ParseMqttUrl("mqtt://127.0.0.1:" + std::to_string(port) + "/site/rx1", error);
  ASSERT_TRUE(options.mqtt) << error;
  options.spool_dir = dir.Path("spool");
  const std::string output = dir.Path("messages.jsonl");
  options.output_path = output.c_str();
  // Declared before the forwarder so that it is destroyed after it: the callback keeps a
  // reference.
  Reports reports;
  std::unique_ptr<forward::Forwarder> forwarder =
      forward::Forwarder::Start(options, [&](const std::string& line) { reports.Add(line); }, error);
  ASSERT_TRUE(forwarder) << error;
  ASSERT_TRUE(WaitFor([&] { return reports.Count("connected to the MQTT broker") == 1; }));

  constexpr int kEach = 1000;
  auto deliver = [&](int from) {
    for (int i = from; i < from + kEach; ++i) {
      forwarder->Deliver("id" + std::to_string(i), 4660 + i % 3, 0, "{\"seq\":" + std::to_string(i) + "}");
      if (i % 100 == 0) forwarder->Status("{\"state\":\"online\",\"n\":" + std::to_string(i) + "}");
    }
  };
  deliver(0);
  ASSERT_TRUE(WaitFor([&] { return forwarder->Spooled() == 0; })) << forwarder->Spooled() << " unacknowledged";

  broker.Kill();
  ASSERT_TRUE(WaitFor([&] { return reports.Count("lost the MQTT broker") == 1; }));
  deliver(kEach);
  // The first batch had drained to 0, so these are the second 1,000 alone; the batch's ten
  // Status() calls add nothing to the spool.
  EXPECT_EQ(forwarder->Spooled(), static_cast<std::size_t>(kEach));

  ASSERT_TRUE(broker.Start());
  ASSERT_TRUE(WaitFor([&] { return forwarder->Spooled() == 0; })) << forwarder->Spooled() << " left";
  EXPECT_EQ(reports.Count("connected to the MQTT broker"), 2);
  EXPECT_EQ(forwarder->Finish(std::chrono::seconds(5), std::chrono::seconds(5)), 0u);
  // One line per delivered message from both batches, 2,000 in all; the 20 status messages are not
  // among them.
  EXPECT_EQ(recvdev_test::Lines(recvdev_test::ReadAll(output)).size(), static_cast<std::size_t>(2 * kEach));
}

}  // namespace
