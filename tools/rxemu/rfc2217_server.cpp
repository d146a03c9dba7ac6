// The rxemu network server: one RFC 2217 client at a time, talking to the receiver model in real time.
#include "rfc2217_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <cstdio>
#include <cstring>

#include "realtime_line.h"
#include "rfc2217_session.h"

namespace rxemu {

namespace {

using Clock = std::chrono::steady_clock;

// Serves one TCP client at a time and couples it to the receiver model. Run is a single-threaded
// ppoll loop that holds the client socket and a Connection. Bytes from the socket go into the
// session, which calls back into the Connection's PortControl methods, and these pass them on to
// the model. What the model sends comes back through Service when it is due, and output gathers in
// m_out until Flush writes it. Listen must succeed before Run is called.
std::string SettingsText(const winplat::LoopbackLineSettings& s) {
  static const char kParity[] = "NOEMS";
  const char* stop = s.stop_bits == TWOSTOPBITS ? "2" : s.stop_bits == ONE5STOPBITS ? "1.5" : "1";
  char text[64];
  std::snprintf(text, sizeof text, "%u %u%c%s", static_cast<unsigned>(s.baud_rate), s.data_bits,
                s.parity < 5 ? kParity[s.parity] : '?', stop);
  return text;
}

// Loops because send may take only part of the bytes. MSG_NOSIGNAL makes a vanished client an
// error return instead of a SIGPIPE that would end the process.
bool WriteAll(int fd, const std::vector<std::uint8_t>& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) {
        pollfd p{fd, POLLOUT, 0};
        ::poll(&p, 1, 1000);
        continue;
      }
      return false;
    }
    done += static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace

// Looks up no names: only localhost is mapped, and anything else must be a dotted numeric address.
// On failure the output is left unchanged.
bool ParseIpv4(const std::string& host, std::uint32_t& address_host_order) {
  const std::string numeric = host == "localhost" ? "127.0.0.1" : host;
  in_addr address{};
  if (::inet_pton(AF_INET, numeric.c_str(), &address) != 1) return false;
  address_host_order = ntohl(address.s_addr);
  return true;
}

// The top byte decides: 0x7F000001 shifted right by 24 is 127.
bool IsLoopback(std::uint32_t address_host_order) { return (address_host_order >> 24) == 127; }

// One client: the telnet session, the line and the model between them.
class Rfc2217Server::Connection final : public PortControl {
 public:
  Connection(int fd, ReceiverModel& model, const Log& log, Clock::time_point origin)
      : m_fd(fd), m_model(model), m_log(log), m_line(origin), m_session(*this) {}

  bool Begin() {
    m_session.Start(m_out);
    m_line.SetHostSettings(m_session.Settings());
    m_model.OnOpen(m_line);
    AfterModel();
    return Flush();
  }

  // Has to run before the Connection is destroyed, since the model keeps a pointer to m_line until
  // OnClose.
  void End() { m_model.OnClose(); }

  // Bytes from the client. False when the connection is done.
  bool Readable() {
    std::uint8_t buffer[4096];
    const ssize_t n = ::recv(m_fd, buffer, sizeof buffer, 0);
    // Zero bytes means the client has closed its end; an interrupted or empty read is no reason to
    // drop it.
    if (n == 0) return false;
    if (n < 0) return errno == EINTR || errno == EAGAIN;
    m_session.Receive(std::span(buffer, static_cast<std::size_t>(n)), m_out);
    return Flush();
  }

  // Called on each pass of Run's loop that has a client. Puts the collected data bytes in m_out
  // first, then modem lines and errors.
  bool Service() {
    std::vector<std::uint8_t> data;
    DWORD errors = 0;
    m_line.Service(m_model, data, errors);
    Rfc2217Session::EncodeData(data, m_out);
    AfterModel();
    if (errors) m_session.LineErrors(errors, m_out);
    return Flush();
  }

  Clock::time_point NextDeadline() const { return m_line.NextDeadline(); }

  // PortControl
  void OnData(std::uint8_t value) override {
    DWORD errors = 0;
    // Takes the character as the device would see it at its own settings, which the model changes
    // with DTR; the model discards it if errors is set.
    const BYTE taken = winplat::ReframeCharacter(value, m_session.Settings(), m_line.DeviceSettings(), errors);
    m_model.OnHostByte(taken, errors);
    AfterModel();
  }
  void OnSettings(const winplat::LoopbackLineSettings& settings) override {
    m_line.SetHostSettings(settings);
    m_model.OnHostSettings(settings);
    m_log("line settings " + SettingsText(settings));
    AfterModel();
  }
  void OnLines(DWORD lines) override {
    // Worked out before SetHostLines overwrites the old state, or no change would show.
    const DWORD changed = lines ^ m_line.HostLines();
    m_line.SetHostLines(lines);
    if (changed & winplat::kLoopbackDtr) m_log(lines & winplat::kLoopbackDtr ? "DTR on" : "DTR off");
    if (changed & winplat::kLoopbackRts) LogRts(lines & winplat::kLoopbackRts);
    if (changed & winplat::kLoopbackBreak) m_log(lines & winplat::kLoopbackBreak ? "break on" : "break off");
    m_model.OnHostLines(lines);
    AfterModel();
  }
  // RFC 2217 uses 1 for the receive buffer, 2 for the transmit buffer and 3 for both, so testing
  // bit 0 picks out 1 and 3.
  void OnPurge(std::uint8_t what) override {
    // The server's receive buffer holds what the device has sent and the
    // client not yet received.
    if (what & 1) m_line.DropPendingToHost();
    m_model.OnHostPurge(what);
  }

 private:
  void LogRts(bool on) {
    // A reset pulse train is thousands of changes: log the quick ones as a count.
    const auto now = Clock::now();
    if (now - m_last_rts > std::chrono::milliseconds(50)) {
      // The count of quick changes appears only when a change follows a pause of more than 50 ms,
      // just before that change.
      if (m_quick_rts) m_log("(" + std::to_string(m_quick_rts) + " quick RTS changes)");
      m_quick_rts = 0;
      m_log(on ? "RTS on" : "RTS off");
    } else {
      ++m_quick_rts;
    }
    m_last_rts = now;
  }
  void AfterModel() {
    m_session.ModemLines(m_line.ModemLines(), m_out);
    if (const DWORD injected = m_line.TakeInjectedErrors()) m_session.LineErrors(injected, m_out);
  }
  bool Flush() {
    if (m_out.empty()) return true;
    const bool ok = WriteAll(m_fd, m_out);
    m_out.clear();
    return ok;
  }

  int m_fd;
  ReceiverModel& m_model;
  const Log& m_log;
  RealTimeLine m_line;
  Rfc2217Session m_session;
  std::vector<std::uint8_t> m_out;
  Clock::time_point m_last_rts{};
  unsigned m_quick_rts = 0;
};

Rfc2217Server::Rfc2217Server(ReceiverModel& model, ServerOptions options, Log log)
    : m_model(model), m_options(std::move(options)), m_log(std::move(log)) {}

Rfc2217Server::~Rfc2217Server() {
  if (m_listen_fd >= 0) ::close(m_listen_fd);
}

bool Rfc2217Server::Listen(std::string& error) {
  std::uint32_t address = 0;
  if (!ParseIpv4(m_options.host, address)) {
    error = "not a numeric IPv4 address: '" + m_options.host + "'";
    return false;
  }
  if (!IsLoopback(address) && !m_options.allow_remote) {
    error = "refusing to listen on non-loopback address " + m_options.host + " without --allow-remote";
    return false;
  }
  m_listen_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (m_listen_fd < 0) {
    error = std::string("socket: ") + std::strerror(errno);
    return false;
  }
  // Lets a restarted server bind while old connections on the port are still in TIME_WAIT.
  const int one = 1;
  ::setsockopt(m_listen_fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(m_options.port);
  sa.sin_addr.s_addr = htonl(address);
  if (::bind(m_listen_fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 || ::listen(m_listen_fd, 4) != 0) {
    error = "cannot listen on " + m_options.host + ":" + std::to_string(m_options.port) + ": " + std::strerror(errno);
    return false;
  }
  // With port 0 the system picks a free port, so the real number is read back.
  socklen_t length = sizeof sa;
  ::getsockname(m_listen_fd, reinterpret_cast<sockaddr*>(&sa), &length);
  m_port = ntohs(sa.sin_port);
  return true;
}

int Rfc2217Server::Run(int stop_fd) {
  // Each Connection gets this same origin for its line, so the model's time runs on from one
  // client to the next.
  const auto start = Clock::now();
  const auto end = m_options.duration.count() > 0
                       ? Clock::now() + std::chrono::duration_cast<Clock::duration>(m_options.duration)
                       : Clock::time_point::max();
  std::unique_ptr<Connection> connection;
  int client_fd = -1;
  const auto drop_client = [&](const char* why) {
    // The model must let go of the line before reset destroys it. Setting client_fd to -1
    // afterwards takes the client out of the poll set.
    connection->End();
    connection.reset();
    ::close(client_fd);
    client_fd = -1;
    m_log(std::string("client disconnected (") + why + ")");
  };
  for (;;) {
    auto deadline = end;
    if (connection) deadline = std::min(deadline, connection->NextDeadline());
    const auto now = Clock::now();
    if (now >= end) {
      m_log("duration reached, stopping");
      break;
    }
    // To the nanosecond: the next byte is due within a character time
    // (0.52 ms at 19200 baud), and a wait rounded up to whole milliseconds
    // would send it up to a millisecond late.
    timespec timeout{};
    const timespec* timeout_ptr = nullptr;
    if (deadline != Clock::time_point::max()) {
      // A deadline already past gives zero, because ppoll rejects a negative timeout.
      const auto wait = std::max(std::chrono::nanoseconds{0},
                                 std::chrono::duration_cast<std::chrono::nanoseconds>(deadline - now));
      timeout.tv_sec = static_cast<time_t>(wait.count() / 1'000'000'000);
      timeout.tv_nsec = static_cast<long>(wait.count() % 1'000'000'000);
      timeout_ptr = &timeout;
    }
    // revents starts at 0, so a client accepted further down is not read in the same pass, as
    // ppoll has not yet watched it.
    pollfd fds[3] = {{stop_fd, POLLIN, 0}, {m_listen_fd, POLLIN, 0}, {client_fd, POLLIN, 0}};
    const int n = ::ppoll(fds, client_fd >= 0 ? 3 : 2, timeout_ptr, nullptr);
    // An interrupted wait goes on to Service; n is then -1, so revents is not looked at.
    if (n < 0 && errno != EINTR) {
      m_log(std::string("poll failed: ") + std::strerror(errno));
      if (connection) drop_client("server failure");
      return 1;
    }
    if (n > 0 && (fds[0].revents & POLLIN)) {
      m_log("stopping on signal");
      break;
    }
    if (n > 0 && (fds[1].revents & POLLIN)) {
      sockaddr_in peer{};
      socklen_t length = sizeof peer;
      const int fd = ::accept4(m_listen_fd, reinterpret_cast<sockaddr*>(&peer), &length, SOCK_CLOEXEC);
      if (fd >= 0) {
        char name[INET_ADDRSTRLEN] = "?";
        ::inet_ntop(AF_INET, &peer.sin_addr, name, sizeof name);
        const std::string who = std::string(name) + ":" + std::to_string(ntohs(peer.sin_port));
        // Accepted and closed at once, so the second client sees a disconnect rather than waiting
        // in the backlog.
        if (connection) {
          m_log("refused a second client from " + who + " (one client at a time)");
          ::close(fd);
        } else {
          // Sends small writes immediately; Nagle's algorithm could hold them back and spoil the
          // timing.
          const int one = 1;
          ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
          client_fd = fd;
          m_log("client connected from " + who);
          connection = std::make_unique<Connection>(fd, m_model, m_log, start);
          if (!connection->Begin()) drop_client("write failed");
        }
      }
    }
    // POLLHUP and POLLERR also lead to recv, which reports the close or the error.
    if (connection && n > 0 && (fds[2].revents & (POLLIN | POLLHUP | POLLERR))) {
      if (!connection->Readable()) drop_client("closed by client");
    }
    if (connection && !connection->Service()) drop_client("write failed");
  }
  if (connection) drop_client("server stopping");
  return 0;
}

}  // namespace rxemu
