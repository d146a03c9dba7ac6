// The web desktop's HTTP server on 127.0.0.1: the page, its assets, the desktop as JSON, the event stream, and the user's input.
#pragma once

#include "desktop_state.h"

#include <memory>
#include <string>
#include <thread>

namespace httplib {
class Server;
}

namespace winplat::web {

// Event streams served at once; one more is refused with 503.
inline constexpr int kMaxStreams = 8;
// The largest request body taken; larger ones get 413.
inline constexpr std::size_t kMaxBody = 64 * 1024;

class WebServer {
 public:
  // Listens on `host` (127.0.0.1) and `port` (0: a free one); null with
  // `error` when it cannot.
  static std::unique_ptr<WebServer> Start(const std::string& host, int port, std::shared_ptr<WebDesktopState> state,
                                          std::string token, std::string& error);
  ~WebServer();
  WebServer(const WebServer&) = delete;
  WebServer& operator=(const WebServer&) = delete;

  int Port() const { return m_port; }
  const std::string& Token() const { return m_token; }

 private:
  WebServer(std::shared_ptr<WebDesktopState> state, std::string token);
  void Route();

  std::shared_ptr<WebDesktopState> m_state;
  std::string m_token;
  int m_port = 0;
  std::unique_ptr<httplib::Server> m_server;
  std::thread m_thread;
};

}  // namespace winplat::web
