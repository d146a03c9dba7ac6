// The RFC 2217 backend: a port on a network serial server, over one TCP connection.
#include "base/errno_map.h"
#include "comm/backends.h"
#include "comm/comm_port.h"
#include "comm/control_answers.h"
#include "comm/rfc2217_codec.h"
#include "comm/socket_ops.h"
#include "sync/fd_wait.h"

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

namespace winplat {

namespace {

using namespace rfc2217;

// Carries a serial port over a TCP socket on which commands and data share one stream. Attach
// connects and sends the negotiation; after that Serve moves received bytes, modem states and line
// errors into the CommPort and pending output to the server, while control calls write their
// commands directly. The send mutex keeps messages from interleaving, and the dispatcher lock
// covers the port and the failure flag. SET-CONTROL commands are counted before they are sent, so
// that Refresh can wait for their answers. Finish ends the connection in order.
constexpr auto kConnectTimeout = std::chrono::seconds(5);
constexpr auto kSendTimeout = std::chrono::seconds(10);
constexpr auto kCloseLinger = std::chrono::milliseconds(500);
// How long a modem status read waits for the server to answer our line
// changes; a server that lets it pass is taken for one that never answers.
constexpr auto kControlAnswerWait = std::chrono::seconds(1);

DWORD ModemStatusOf(BYTE state) {
  DWORD status = 0;
  if (state & kModemCts) status |= MS_CTS_ON;
  if (state & kModemDsr) status |= MS_DSR_ON;
  if (state & kModemRi) status |= MS_RING_ON;
  if (state & kModemCd) status |= MS_RLSD_ON;
  return status;
}

// The change bits are kept apart from the levels because a line may have gone back by the time of
// the notification. State 0x01 says CTS changed but is off now: ModemStatusOf gives 0 and this
// gives MS_CTS_ON. Ring is taken from its trailing edge.
DWORD DeltasOf(BYTE state) {
  DWORD pulsed = 0;
  if (state & kModemDeltaCts) pulsed |= MS_CTS_ON;
  if (state & kModemDeltaDsr) pulsed |= MS_DSR_ON;
  if (state & kModemRiTrailing) pulsed |= MS_RING_ON;
  if (state & kModemDeltaCd) pulsed |= MS_RLSD_ON;
  return pulsed;
}

// These are the same four bits that Attach asks for in its line state mask.
DWORD ErrorsOf(BYTE linestate) {
  DWORD errors = 0;
  if (linestate & kLineBreak) errors |= CE_BREAK;
  if (linestate & kLineFraming) errors |= CE_FRAME;
  if (linestate & kLineParity) errors |= CE_RXPARITY;
  if (linestate & kLineOverrun) errors |= CE_OVERRUN;
  return errors;
}

// Any value not listed is sent as 1, no parity.
BYTE ParityCode(BYTE parity) {
  switch (parity) {
    case ODDPARITY: return 2;
    case EVENPARITY: return 3;
    case MARKPARITY: return 4;
    case SPACEPARITY: return 5;
    default: return 1;
  }
}

BYTE StopCode(BYTE stop_bits) {
  switch (stop_bits) {
    case TWOSTOPBITS: return 2;
    case ONE5STOPBITS: return 3;
    default: return 1;
  }
}

// How long the port waits before it tries a server that has gone away
// again: doubling from the first to the last, so a server that is down for
// long costs a connection attempt every few seconds, never a busy loop.
constexpr auto kFirstRetry = std::chrono::milliseconds(500);
constexpr auto kLastRetry = std::chrono::seconds(5);

// The errors of a connection that broke (as opposed to a fault of ours).
bool ConnectionLost(int err) {
  switch (err) {
    case ECONNRESET:
    case ECONNREFUSED:
    case ECONNABORTED:
    case EPIPE:
    case ETIMEDOUT:
    case EHOSTUNREACH:
    case ENETUNREACH:
    case ENETDOWN:
    case ENETRESET:
    case EHOSTDOWN:
    case ENOTCONN:
      return true;
    default:
      return false;
  }
}

class Rfc2217Backend final : public CommBackend {
 public:
  Rfc2217Backend(std::string host, std::uint16_t port)
      : m_host(std::move(host)), m_tcp_port(port), m_ops(NetOps()), m_retry(kFirstRetry) {}

  ~Rfc2217Backend() override {
    if (m_socket >= 0) m_ops.close(m_socket);
    if (m_trying >= 0) m_ops.close(m_trying);
    if (m_wake_fd >= 0) ::close(m_wake_fd);
  }

  DWORD Attach(CommPort& port) override {
    m_port = &port;
    m_wake_fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (m_wake_fd < 0) return ErrorFromErrno(errno);
    if (DWORD error = Connect(); error != 0) return error;
    m_answers.Sent(1);
    return Send(Hello());
  }

  DWORD ApplySettings(const PortSettings& settings) override { return Send(SettingsCommands(settings)); }

  DWORD SetLines(DWORD lines) override {
    std::vector<BYTE> out;
    unsigned controls = 0;
    const bool first = !m_lines_sent;
    const DWORD changed = lines ^ m_lines;
    if (first || (changed & kLoopbackDtr)) AddLine(out, controls, lines, kLoopbackDtr);
    if (first || (changed & kLoopbackRts)) AddLine(out, controls, lines, kLoopbackRts);
    if (changed & kLoopbackBreak) AddLine(out, controls, lines, kLoopbackBreak);
    m_lines = lines;
    m_lines_sent = true;
    if (out.empty()) return 0;
    m_answers.Sent(controls);
    return Send(out);
  }

  DWORD Purge(DWORD flags) override {
    // Bit 1 stands for the receive side and bit 2 for the transmit side; both together give 3.
    // Flags that name neither side send nothing.
    BYTE which = 0;
    if (flags & (PURGE_RXCLEAR | PURGE_RXABORT)) which |= 1;
    if (flags & (PURGE_TXCLEAR | PURGE_TXABORT)) which |= 2;
    return which == 0 ? 0 : Send(PortCommand(kPurgeData, which));
  }

  void Serve(ClockPoint deadline) override {
    bool want_write = false;
    bool failed = false;
    {
      DispatcherLock lock = LockDispatcher();
      want_write = !m_port->PeekTxLocked().empty();
      failed = m_failed;
    }
    if (failed) {
      pollfd wake{m_wake_fd, POLLIN, 0};
      WaitForFds(std::span<pollfd>(&wake, 1), deadline);
      DrainWake();
      return;
    }
    if (m_broken.load()) Disconnect(m_broken_errno.load());
    if (m_socket < 0) {
      ServeDisconnected(deadline);
      return;
    }
    pollfd fds[2] = {{m_wake_fd, POLLIN, 0}, {m_socket, static_cast<short>(POLLIN | (want_write ? POLLOUT : 0)), 0}};
    const FdWaitStatus status = WaitForFds(std::span<pollfd>(fds, 2), deadline);
    DrainWake();
    if (status == FdWaitStatus::TimedOut) return;
    if (status == FdWaitStatus::Failed) {
      if (errno != EINTR) Fail(ErrorFromErrno(errno));
      return;
    }
    if (fds[1].revents & (POLLIN | POLLHUP | POLLERR)) ReadAvailable();
    if (m_socket >= 0) WritePending();
  }

  void WakeLocked() override {
    const std::uint64_t one = 1;
    // The result can be ignored: a write refused because the counter is full means the descriptor
    // is readable already.
    [[maybe_unused]] ssize_t ignored = ::write(m_wake_fd, &one, sizeof(one));
  }

  // A close with the server's last notifications unread would reset the
  // connection; end it in order: our FIN, then read until the server's.
  void Finish() override {
    if (m_socket < 0) return;
    m_ops.shutdown(m_socket, SHUT_WR);
    const ClockPoint deadline = DeadlineAfter(kCloseLinger);
    for (;;) {
      pollfd fd{m_socket, POLLIN, 0};
      if (WaitForFds(std::span<pollfd>(&fd, 1), deadline) != FdWaitStatus::Ready) break;
      BYTE discard[1024];
      const ssize_t n = m_ops.recv(m_socket, discard, sizeof(discard), MSG_DONTWAIT);
      if (n == 0 || (n < 0 && errno != EINTR && errno != EAGAIN)) break;
    }
    std::lock_guard<std::mutex> guard(m_send_mutex);
    m_ops.close(m_socket);
    m_socket = -1;
  }

  // The modem status is what the server last notified. After a line change
  // of ours it is stale until the server has acted on it: a cable check that
  // raises RTS and reads RLSD 2 ms later would read the carrier from before.
  // The server answers each SET-CONTROL, after it notified what the change
  // did to the modem lines, so wait for the answers to all we sent.
  DWORD Refresh() override {
    // The outcome of the wait is not passed on: with a silent server the caller gets the last
    // known status, not an error.
    m_answers.Settle(kControlAnswerWait);
    return 0;
  }

  bool RealTimeOnly() const override { return true; }

 private:
  std::string Server() const { return "network serial server " + m_host + ":" + std::to_string(m_tcp_port); }

  static std::vector<BYTE> Hello() {
    std::vector<BYTE> hello = InitialNegotiation();
    const std::vector<BYTE> no_flow = PortCommand(kSetControl, kControlNoFlow);
    const std::vector<BYTE> modem_mask = PortCommand(kSetModemstateMask, 0xFF);
    const std::vector<BYTE> line_mask =
        PortCommand(kSetLinestateMask, static_cast<BYTE>(kLineBreak | kLineFraming | kLineParity | kLineOverrun));
    for (const auto* part : {&no_flow, &modem_mask, &line_mask}) hello.insert(hello.end(), part->begin(), part->end());
    return hello;
  }

  static std::vector<BYTE> SettingsCommands(const PortSettings& settings) {
    std::vector<BYTE> out = SetBaudrate(settings.format.baud_rate);
    for (const std::vector<BYTE>& part : {PortCommand(kSetDatasize, settings.format.data_bits),
                                          PortCommand(kSetParity, ParityCode(settings.format.parity)),
                                          PortCommand(kSetStopsize, StopCode(settings.format.stop_bits))}) {
      out.insert(out.end(), part.begin(), part.end());
    }
    return out;
  }

  static void AddLine(std::vector<BYTE>& out, unsigned& controls, DWORD lines, DWORD line) {
    BYTE value = 0;
    if (line == kLoopbackDtr) value = (lines & line) ? kControlDtrOn : kControlDtrOff;
    if (line == kLoopbackRts) value = (lines & line) ? kControlRtsOn : kControlRtsOff;
    if (line == kLoopbackBreak) value = (lines & line) ? kControlBreakOn : kControlBreakOff;
    const std::vector<BYTE> part = PortCommand(kSetControl, value);
    out.insert(out.end(), part.begin(), part.end());
    ++controls;
  }

  void DrainWake() {
    std::uint64_t drained = 0;
    while (::read(m_wake_fd, &drained, sizeof(drained)) > 0) {
    }
  }

  // The server's addresses, as getaddrinfo gives them; empty when the name
  // does not resolve.
  std::vector<sockaddr_storage> Resolve(std::vector<socklen_t>& lengths, std::vector<int>& families) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICSERV;
    addrinfo* found = nullptr;
    const std::string service = std::to_string(m_tcp_port);
    std::vector<sockaddr_storage> addresses;
    if (m_ops.getaddrinfo(m_host.c_str(), service.c_str(), &hints, &found) != 0) return addresses;
    for (addrinfo* a = found; a != nullptr; a = a->ai_next) {
      if (a->ai_addrlen > sizeof(sockaddr_storage)) continue;
      sockaddr_storage address{};
      std::memcpy(&address, a->ai_addr, a->ai_addrlen);
      addresses.push_back(address);
      lengths.push_back(a->ai_addrlen);
      families.push_back(a->ai_family);
    }
    if (found != nullptr) m_ops.freeaddrinfo(found);
    return addresses;
  }

  // A non-blocking socket with its connect begun: 0 connected, EINPROGRESS
  // under way, or the error (the socket then closed, -1 in `fd`).
  int BeginConnect(int family, const sockaddr_storage& address, socklen_t length, int& fd) {
    fd = m_ops.socket(family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) return errno;
    if (m_ops.connect(fd, reinterpret_cast<const sockaddr*>(&address), length) == 0) return 0;
    const int result = errno;
    if (result == EINPROGRESS) return result;
    m_ops.close(fd);
    fd = -1;
    return result;
  }

  // The outcome of a connect that was under way once its socket is writable.
  int ConnectResult(int fd) {
    int result = 0;
    socklen_t length = sizeof(result);
    if (m_ops.getsockopt(fd, SOL_SOCKET, SO_ERROR, &result, &length) != 0) result = errno;
    return result;
  }

  void Connected(int fd) {
    const int one = 1;
    m_ops.setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
    std::lock_guard<std::mutex> guard(m_send_mutex);
    m_socket = fd;
  }

  // The first connection, at open: a server that refuses it or cannot be
  // reached is no such port.
  DWORD Connect() {
    std::vector<socklen_t> lengths;
    std::vector<int> families;
    const std::vector<sockaddr_storage> addresses = Resolve(lengths, families);
    DWORD error = ERROR_FILE_NOT_FOUND;
    for (std::size_t i = 0; i < addresses.size(); ++i) {
      int fd = -1;
      int result = BeginConnect(families[i], addresses[i], lengths[i], fd);
      if (result == EINPROGRESS) {
        pollfd p{fd, POLLOUT, 0};
        result = ETIMEDOUT;
        if (WaitForFds(std::span<pollfd>(&p, 1), DeadlineAfter(kConnectTimeout)) == FdWaitStatus::Ready) {
          result = ConnectResult(fd);
        }
        if (result != 0) m_ops.close(fd);
      }
      if (result == 0) {
        Connected(fd);
        return 0;
      }
      error = result == ETIMEDOUT ? ERROR_SEM_TIMEOUT : ERROR_FILE_NOT_FOUND;
    }
    return error;
  }

  // The connection is gone: the port shows a pulled cable (every modem line
  // off, no data), and the service thread tries the server again.
  void Disconnect(int err) {
    m_broken.store(false);
    {
      std::lock_guard<std::mutex> guard(m_send_mutex);
      if (m_socket < 0) return;
      m_ops.close(m_socket);
      m_socket = -1;
    }
    m_answers.Stop();
    m_retry = kFirstRetry;
    m_next_try = DeadlineAfter(m_retry);
    // A reset or a broken pipe is the server's own doing (a server killed
    // with unread bytes resets rather than closes), so it reads as a close.
    const bool closed = err == 0 || err == ECONNRESET || err == EPIPE;
    const std::string what = closed ? " closed the connection; reconnecting"
                                    : " cannot be reached (" + std::string(std::strerror(err)) + "); reconnecting";
    DispatcherLock lock = LockDispatcher();
    m_port->SetModemStatusLocked(0);
    m_port->AddNoteLocked(Server() + what);
  }

  void ServeDisconnected(ClockPoint deadline) {
    // A write with nowhere to go: its bytes are lost, as on a line
    // without a far end (with CTS flow the write waits for CTS instead).
    {
      DispatcherLock lock = LockDispatcher();
      const std::size_t pending = m_port->PeekTxLocked().size();
      if (pending != 0) m_port->CommitTxLocked(pending);
    }
    pollfd fds[2] = {{m_wake_fd, POLLIN, 0}, {m_trying, POLLOUT, 0}};
    const ClockPoint until = std::min(deadline, m_trying >= 0 ? m_try_ends : m_next_try);
    const FdWaitStatus status = WaitForFds(std::span<pollfd>(fds, m_trying >= 0 ? 2 : 1), until);
    DrainWake();
    if (status == FdWaitStatus::Failed && errno != EINTR) {
      Fail(ErrorFromErrno(errno));
      return;
    }
    if (m_trying >= 0) {
      if (fds[1].revents != 0) {
        const int result = ConnectResult(m_trying);
        if (result == 0) {
          const int fd = m_trying;
          m_trying = -1;
          Reconnected(fd);
          return;
        }
        m_ops.close(m_trying);
        m_trying = -1;
        TryNextAddress();
      } else if (ClockNow() >= m_try_ends) {
        m_ops.close(m_trying);
        m_trying = -1;
        TryNextAddress();
      }
      return;
    }
    if (ClockNow() < m_next_try) return;
    m_families.clear();
    m_lengths.clear();
    m_addresses = Resolve(m_lengths, m_families);
    m_next_address = 0;
    TryNextAddress();
  }

  // Begins a connect to the next address of the server; once all have
  // failed, waits longer before the next round.
  void TryNextAddress() {
    while (m_next_address < m_addresses.size()) {
      const std::size_t i = m_next_address++;
      int fd = -1;
      const int result = BeginConnect(m_families[i], m_addresses[i], m_lengths[i], fd);
      if (result == 0) {
        Reconnected(fd);
        return;
      }
      if (result == EINPROGRESS) {
        m_trying = fd;
        m_try_ends = DeadlineAfter(kConnectTimeout);
        return;
      }
    }
    m_retry = std::min<std::chrono::milliseconds>(m_retry * 2, kLastRetry);
    m_next_try = DeadlineAfter(m_retry);
  }

  // Back on the server: the same negotiation, settings and lines as the
  // port has, so its user needs to do nothing; the modem lines come with the
  // server's first notification.
  void Reconnected(int fd) {
    Connected(fd);
    m_decoder = Decoder{};
    m_answers.Restart();
    PortSettings settings;
    DWORD lines = 0;
    {
      DispatcherLock lock = LockDispatcher();
      settings = m_port->SettingsLocked();
      lines = m_port->LinesLocked();
      m_port->AddNoteLocked(Server() + " reconnected");
    }
    std::vector<BYTE> out = Hello();
    const std::vector<BYTE> format = SettingsCommands(settings);
    out.insert(out.end(), format.begin(), format.end());
    unsigned controls = 1;
    AddLine(out, controls, lines, kLoopbackDtr);
    AddLine(out, controls, lines, kLoopbackRts);
    if (lines & kLoopbackBreak) AddLine(out, controls, lines, kLoopbackBreak);
    m_answers.Sent(controls);
    Send(out);
  }

  // Sends all of `bytes`; control calls and the service thread share the
  // socket, so whole messages go out one at a time. A connection that
  // breaks is left to the service thread to end; what was to be sent is
  // lost, as on a line whose cable is pulled.
  DWORD Send(std::span<const BYTE> bytes) {
    std::lock_guard<std::mutex> guard(m_send_mutex);
    if (m_socket < 0) return 0;
    std::size_t done = 0;
    const ClockPoint deadline = DeadlineAfter(kSendTimeout);
    while (done < bytes.size()) {
      const ssize_t n = m_ops.send(m_socket, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
      if (n > 0) {
        done += static_cast<std::size_t>(n);
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
        pollfd fd{m_socket, POLLOUT, 0};
        if (WaitForFds(std::span<pollfd>(&fd, 1), deadline) == FdWaitStatus::Ready) continue;
        errno = ETIMEDOUT;
      }
      const int err = n == 0 ? EPIPE : errno;
      if (ConnectionLost(err)) {
        Broken(err);
        return 0;
      }
      const DWORD error = ErrorFromErrno(err);
      Fail(error);
      return error;
    }
    return 0;
  }

  // Marks the connection broken for the service thread (any thread).
  void Broken(int err) {
    m_broken_errno.store(err);
    m_broken.store(true);
    const std::uint64_t one = 1;
    [[maybe_unused]] ssize_t ignored = ::write(m_wake_fd, &one, sizeof(one));
  }

  // A fault of ours, not the line's: the port fails for good.
  void Fail(DWORD error) {
    {
      DispatcherLock lock = LockDispatcher();
      // Set under the lock that Serve holds when it reads the flag; from the next round on the
      // socket is no longer polled.
      m_failed = true;
      m_port->FailLocked(error);
    }
    m_answers.Stop();
  }

  void ReadAvailable() {
    BYTE buffer[4096];
    for (;;) {
      const ssize_t n = m_ops.recv(m_socket, buffer, sizeof(buffer), MSG_DONTWAIT);
      if (n > 0) {
        Received& received = m_received;
        received.Clear();
        m_decoder.Feed(std::span<const BYTE>(buffer, static_cast<std::size_t>(n)), received);
        if (!received.reply.empty()) Send(received.reply);
        {
          DispatcherLock lock = LockDispatcher();
          m_port->ReceiveLocked(received.data);
          if (received.have_modemstate) {
            m_port->SetModemStatusLocked(ModemStatusOf(received.modemstate), DeltasOf(received.modemstate));
          }
          m_port->AddErrorsLocked(ErrorsOf(received.linestate));
        }
        // Only once the notifications before them are in the port.
        if (received.control_answers != 0) m_answers.Answered(received.control_answers);
        if (m_broken.load()) {
          Disconnect(m_broken_errno.load());
          return;
        }
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
      // The server closed the connection, or it broke.
      if (n == 0 || ConnectionLost(errno)) {
        Disconnect(n == 0 ? 0 : errno);
      } else {
        Fail(ErrorFromErrno(errno));
      }
      return;
    }
  }

  void WritePending() {
    for (;;) {
      std::size_t taken = 0;
      m_escaped.clear();
      {
        DispatcherLock lock = LockDispatcher();
        std::span<const BYTE> pending = m_port->PeekTxLocked();
        taken = std::min<std::size_t>(pending.size(), 1024);
        AppendEscaped(pending.first(taken), m_escaped);
      }
      if (taken == 0) return;
      if (Send(m_escaped) != 0) return;
      DispatcherLock lock = LockDispatcher();
      m_port->CommitTxLocked(taken);
      if (m_broken.load()) return;
    }
  }

  const std::string m_host;
  const std::uint16_t m_tcp_port;
  const SocketOps m_ops;
  CommPort* m_port = nullptr;
  int m_socket = -1;             // changed by the service thread with m_send_mutex held
  int m_wake_fd = -1;
  std::mutex m_send_mutex;
  Decoder m_decoder;             // service thread only
  Received m_received;           // service thread only: what the last read meant
  std::vector<BYTE> m_escaped;   // service thread only: the bytes being written
  DWORD m_lines = 0;             // control calls only
  bool m_lines_sent = false;
  bool m_failed = false;         // dispatcher lock
  std::atomic<bool> m_broken{false};
  std::atomic<int> m_broken_errno{0};
  ControlAnswers m_answers;
  // Reconnection, service thread only.
  std::chrono::milliseconds m_retry;
  ClockPoint m_next_try = kNever;
  int m_trying = -1;
  ClockPoint m_try_ends = kNever;
  std::vector<sockaddr_storage> m_addresses;
  std::vector<socklen_t> m_lengths;
  std::vector<int> m_families;
  std::size_t m_next_address = 0;
};

}  // namespace

// Makes no connection yet; that happens in Attach, which can report an error.
std::unique_ptr<CommBackend> MakeRfc2217Backend(const std::string& host, std::uint16_t port) {
  return std::make_unique<Rfc2217Backend>(host, port);
}

}  // namespace winplat
