// The RFC 2217 backend: a port on a network serial server, over one TCP connection.
#include "base/errno_map.h"
#include "comm/backends.h"
#include "comm/comm_port.h"
#include "comm/control_answers.h"
#include "comm/rfc2217_codec.h"
#include "sync/fd_wait.h"

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <mutex>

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

class Rfc2217Backend final : public CommBackend {
 public:
  Rfc2217Backend(std::string host, std::uint16_t port) : m_host(std::move(host)), m_tcp_port(port) {}

  ~Rfc2217Backend() override {
    // Both descriptors are -1 until opened, so this also cleans up after an Attach that failed
    // halfway.
    if (m_socket >= 0) ::close(m_socket);
    if (m_wake_fd >= 0) ::close(m_wake_fd);
  }

  // The port commands follow the negotiation in the same send, without waiting for the server to
  // agree. Success means that the bytes were handed to the socket, not that the server accepted
  // them.
  DWORD Attach(CommPort& port) override {
    m_port = &port;
    m_wake_fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (m_wake_fd < 0) return ErrorFromErrno(errno);
    if (DWORD error = Connect(); error != 0) return error;
    std::vector<BYTE> hello = InitialNegotiation();
    const std::vector<BYTE> no_flow = PortCommand(kSetControl, kControlNoFlow);
    // The mask asks for all eight modem state bits. As 0xFF equals IAC, PortCommand puts it on the
    // wire as two bytes.
    const std::vector<BYTE> modem_mask = PortCommand(kSetModemstateMask, 0xFF);
    const std::vector<BYTE> line_mask =
        PortCommand(kSetLinestateMask, static_cast<BYTE>(kLineBreak | kLineFraming | kLineParity | kLineOverrun));
    for (const auto* part : {&no_flow, &modem_mask, &line_mask}) hello.insert(hello.end(), part->begin(), part->end());
    // One, because no_flow is the single SET-CONTROL here; the decoder does not count answers to
    // the mask commands. Counting comes before the send, as the answer could otherwise arrive
    // before it is expected.
    m_answers.Sent(1);
    return Send(hello);
  }

  DWORD ApplySettings(const PortSettings& settings) override {
    // The four commands are joined into one buffer so that a single Send keeps them together.
    // Their answers are not waited for.
    std::vector<BYTE> out = SetBaudrate(settings.format.baud_rate);
    for (const std::vector<BYTE>& part : {PortCommand(kSetDatasize, settings.format.data_bits),
                                          PortCommand(kSetParity, ParityCode(settings.format.parity)),
                                          PortCommand(kSetStopsize, StopCode(settings.format.stop_bits))}) {
      out.insert(out.end(), part.begin(), part.end());
    }
    return Send(out);
  }

  // Sends a command just for lines that differ from the last call. With DTR already on, a call
  // with DTR and RTS sends one RTS-on command and counts one expected answer.
  DWORD SetLines(DWORD lines) override {
    std::vector<BYTE> out;
    unsigned controls = 0;
    auto control = [&](BYTE value) {
      const std::vector<BYTE> part = PortCommand(kSetControl, value);
      out.insert(out.end(), part.begin(), part.end());
      ++controls;
    };
    // On the first call m_lines is merely its initial 0 and says nothing about the server, so DTR
    // and RTS are both sent even when they are to be off. Break is sent only on a change.
    const bool first = !m_lines_sent;
    const DWORD changed = lines ^ m_lines;
    if (first || (changed & kLoopbackDtr)) control((lines & kLoopbackDtr) ? kControlDtrOn : kControlDtrOff);
    if (first || (changed & kLoopbackRts)) control((lines & kLoopbackRts) ? kControlRtsOn : kControlRtsOff);
    if (changed & kLoopbackBreak) control((lines & kLoopbackBreak) ? kControlBreakOn : kControlBreakOff);
    m_lines = lines;
    m_lines_sent = true;
    if (out.empty()) return 0;
    // Expected answers are registered before the bytes leave, for the same reason as in Attach.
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

  // Runs one round: look at the port under the lock, wait without it, then read and write. Output
  // queued during the wait needs WakeLocked to end the wait early.
  void Serve(ClockPoint deadline) override {
    bool want_write = false;
    bool failed = false;
    {
      DispatcherLock lock = LockDispatcher();
      want_write = !m_port->PeekTxLocked().empty();
      failed = m_failed;
    }
    // POLLOUT is requested only with output pending; an idle socket is nearly always writable and
    // would end the wait at once. After a failure just the wake descriptor is watched, since a
    // dead socket would stay ready and make the loop spin.
    pollfd fds[2] = {{m_wake_fd, POLLIN, 0}, {m_socket, static_cast<short>(POLLIN | (want_write ? POLLOUT : 0)), 0}};
    const FdWaitStatus status = WaitForFds(std::span<pollfd>(fds, failed ? 1 : 2), deadline);
    std::uint64_t drained = 0;
    while (::read(m_wake_fd, &drained, sizeof(drained)) > 0) {
    }
    if (failed || status == FdWaitStatus::TimedOut) return;
    if (status == FdWaitStatus::Failed) {
      if (errno != EINTR) Fail(ErrorFromErrno(errno));
      return;
    }
    // Hangup and error also lead to a read, because recv then reports what happened.
    if (fds[1].revents & (POLLIN | POLLHUP | POLLERR)) ReadAvailable();
    WritePending();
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
    ::shutdown(m_socket, SHUT_WR);
    // One deadline for the whole loop, so a server that keeps sending cannot hold the close longer
    // than the linger time.
    const ClockPoint deadline = DeadlineAfter(kCloseLinger);
    for (;;) {
      pollfd fd{m_socket, POLLIN, 0};
      if (WaitForFds(std::span<pollfd>(&fd, 1), deadline) != FdWaitStatus::Ready) break;
      BYTE discard[1024];
      const ssize_t n = ::recv(m_socket, discard, sizeof(discard), MSG_DONTWAIT);
      if (n == 0 || (n < 0 && errno != EINTR && errno != EAGAIN)) break;
    }
    ::close(m_socket);
    // Marks the socket as closed for the destructor and for a second Finish.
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
  // Tries the resolved addresses in order and keeps the first that connects. The connect timeout
  // applies per address, so two silent addresses take about ten seconds, and the error returned is
  // that of the last one tried.
  DWORD Connect() {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICSERV;
    addrinfo* found = nullptr;
    const std::string service = std::to_string(m_tcp_port);
    if (::getaddrinfo(m_host.c_str(), service.c_str(), &hints, &found) != 0 || found == nullptr) {
      return ERROR_FILE_NOT_FOUND;
    }
    DWORD error = ERROR_FILE_NOT_FOUND;
    for (addrinfo* a = found; a != nullptr; a = a->ai_next) {
      const int s = ::socket(a->ai_family, a->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a->ai_protocol);
      if (s < 0) continue;
      int result = 0;
      if (::connect(s, a->ai_addr, a->ai_addrlen) != 0) {
        result = errno;
        if (result == EINPROGRESS) {
          pollfd fd{s, POLLOUT, 0};
          // Stays in place unless the wait reports the socket ready.
          result = ETIMEDOUT;
          if (WaitForFds(std::span<pollfd>(&fd, 1), DeadlineAfter(kConnectTimeout)) == FdWaitStatus::Ready) {
            socklen_t length = sizeof(result);
            // Writable means only that the attempt has ended; SO_ERROR tells whether it succeeded.
            if (::getsockopt(s, SOL_SOCKET, SO_ERROR, &result, &length) != 0) result = errno;
          }
        }
      }
      if (result == 0) {
        // Commands are a few bytes long; without TCP_NODELAY they could be held back until earlier
        // data is acknowledged.
        const int one = 1;
        ::setsockopt(s, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
        m_socket = s;
        error = 0;
        break;
      }
      // A refused or unreachable server: there is no such port.
      error = result == ETIMEDOUT ? ERROR_SEM_TIMEOUT : ERROR_FILE_NOT_FOUND;
      ::close(s);
    }
    ::freeaddrinfo(found);
    return error;
  }

  // Sends all of `bytes`; control calls and the service thread share the
  // socket, so whole messages go out one at a time.
  DWORD Send(std::span<const BYTE> bytes) {
    // ReadAvailable and WritePending release the dispatcher lock before they come here: a send may
    // wait for seconds, and Fail takes that lock while this mutex is held.
    std::lock_guard<std::mutex> guard(m_send_mutex);
    std::size_t done = 0;
    const ClockPoint deadline = DeadlineAfter(kSendTimeout);
    while (done < bytes.size()) {
      // A partial send moves done forward and the loop continues with the rest. MSG_NOSIGNAL turns
      // a broken connection into an error code instead of SIGPIPE.
      const ssize_t n = ::send(m_socket, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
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
      const DWORD error = ErrorFromErrno(errno);
      Fail(error);
      return error;
    }
    return 0;
  }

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
      const ssize_t n = ::recv(m_socket, buffer, sizeof(buffer), MSG_DONTWAIT);
      if (n > 0) {
        Received received;
        m_decoder.Feed(std::span<const BYTE>(buffer, static_cast<std::size_t>(n)), received);
        // Negotiation answers go out before the lock is taken, because Send may block.
        if (!received.reply.empty() && Send(received.reply) != 0) return;
        {
          DispatcherLock lock = LockDispatcher();
          m_port->ReceiveLocked(received.data);
          // Without this check a chunk of plain data would report modemstate's initial 0, that is,
          // all lines off.
          if (received.have_modemstate) {
            m_port->SetModemStatusLocked(ModemStatusOf(received.modemstate), DeltasOf(received.modemstate));
          }
          m_port->AddErrorsLocked(ErrorsOf(received.linestate));
        }
        // Only once the notifications before them are in the port.
        if (received.control_answers != 0) m_answers.Answered(received.control_answers);
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
      // The server closed the connection or it broke.
      Fail(n == 0 ? ERROR_NETNAME_DELETED : ErrorFromErrno(errno));
      return;
    }
  }

  void WritePending() {
    for (;;) {
      std::vector<BYTE> chunk;
      {
        DispatcherLock lock = LockDispatcher();
        std::span<const BYTE> pending = m_port->PeekTxLocked();
        // Copied because the span refers to the port's own data and the lock is released during
        // the send.
        chunk.assign(pending.begin(), pending.begin() + static_cast<std::ptrdiff_t>(std::min<std::size_t>(pending.size(), 1024)));
      }
      if (chunk.empty()) return;
      if (Send(EscapeData(chunk)) != 0) return;
      DispatcherLock lock = LockDispatcher();
      // Commits the unescaped length. A chunk of 1024 bytes with three 0xFF among them is sent as
      // 1027 bytes, but 1024 leave the port's queue. A failed send commits nothing.
      m_port->CommitTxLocked(chunk.size());
    }
  }

  const std::string m_host;
  const std::uint16_t m_tcp_port;
  CommPort* m_port = nullptr;
  int m_socket = -1;
  int m_wake_fd = -1;
  std::mutex m_send_mutex;
  Decoder m_decoder;             // service thread only
  // The lines last asked for, against which SetLines finds the changes.
  DWORD m_lines = 0;             // control calls only
  bool m_lines_sent = false;
  bool m_failed = false;         // dispatcher lock
  ControlAnswers m_answers;
};

}  // namespace

// Makes no connection yet; that happens in Attach, which can report an error.
std::unique_ptr<CommBackend> MakeRfc2217Backend(const std::string& host, std::uint16_t port) {
  return std::make_unique<Rfc2217Backend>(host, port);
}

}  // namespace winplat
