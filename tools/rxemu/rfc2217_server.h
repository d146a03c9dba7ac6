// The rxemu network server: one RFC 2217 client at a time, talking to the receiver model in real time.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "receiver_model.h"

namespace rxemu {

struct ServerOptions {
  std::string host = "127.0.0.1";
  std::uint16_t port = 7000;  // 0: any free port (Port() tells which)
  bool allow_remote = false;
  Duration duration{0};  // 0: until stopped
};

// Numeric IPv4 address ("localhost" is 127.0.0.1); true for 127.0.0.0/8.
bool ParseIpv4(const std::string& host, std::uint32_t& address_host_order);
bool IsLoopback(std::uint32_t address_host_order);

class Rfc2217Server {
 public:
  using Log = std::function<void(const std::string&)>;

  Rfc2217Server(ReceiverModel& model, ServerOptions options, Log log);
  ~Rfc2217Server();
  Rfc2217Server(const Rfc2217Server&) = delete;
  Rfc2217Server& operator=(const Rfc2217Server&) = delete;

  // Binds and listens. False with a one-line reason (bad or non-loopback
  // address without allow_remote, address in use, ...).
  bool Listen(std::string& error);
  std::uint16_t Port() const { return m_port; }

  // Serves until `stop_fd` becomes readable or the duration has passed.
  // Blocks; one thread. Returns 0, or 1 after a failure it logged.
  int Run(int stop_fd);

 private:
  class Connection;
  ReceiverModel& m_model;
  ServerOptions m_options;
  Log m_log;
  int m_listen_fd = -1;
  std::uint16_t m_port = 0;
};

}  // namespace rxemu
