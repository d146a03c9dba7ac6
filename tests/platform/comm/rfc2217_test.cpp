// RFC 2217: the framing codec, and interoperation with an independent server (pyserial's PortManager).
#include "comm/rfc2217_codec.h"
#include "comm/socket_ops.h"
#include "file/share_lock.h"
#include "comm_test_support.h"
#include "peer.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <thread>

extern char** environ;

namespace comm_test {
namespace {

namespace r = winplat::rfc2217;
using Bytes = std::vector<BYTE>;

TEST(Rfc2217Codec, CommandsAndEscaping) {
  EXPECT_EQ(r::EscapeData(Bytes{1, 255, 2, 255, 255}), (Bytes{1, 255, 255, 2, 255, 255, 255, 255}));
  EXPECT_EQ(r::SetBaudrate(19200), (Bytes{255, 250, 44, 1, 0, 0, 0x4B, 0x00, 255, 240}));
  // A value byte of 255 is doubled inside the subnegotiation too.
  EXPECT_EQ(r::SetBaudrate(0xFF), (Bytes{255, 250, 44, 1, 0, 0, 0, 255, 255, 255, 240}));
  EXPECT_EQ(r::PortCommand(r::kSetControl, r::kControlRtsOn), (Bytes{255, 250, 44, 5, 11, 255, 240}));
}

TEST(Rfc2217Codec, ParsesTheServerStreamSplitAnywhere) {
  // Data with a doubled IAC, a modem state, a line state, an answer to a
  // command, negotiation, and data again.
  const Bytes stream = {'a', 255, 255, 'b', 255, 250, 44, 107, 0x31, 255, 240, 255, 250, 44, 106, 0x0A, 255, 240,
                        255, 250, 44, 101, 0, 0, 0x4B, 0, 255, 240, 255, 253, 44, 255, 253, 24, 255, 251, 1, 'c'};
  for (std::size_t split = 0; split <= stream.size(); ++split) {
    r::Decoder decoder;
    r::Received out;
    decoder.Feed(std::span<const BYTE>(stream.data(), split), out);
    decoder.Feed(std::span<const BYTE>(stream.data() + split, stream.size() - split), out);
    EXPECT_EQ(out.data, (Bytes{'a', 255, 'b', 'c'})) << split;
    EXPECT_TRUE(out.have_modemstate) << split;
    EXPECT_EQ(out.modemstate, 0x31) << split;
    EXPECT_EQ(out.linestate, 0x0A) << split;
    // DO COM-PORT was offered already: no answer. DO 24 (terminal type) is
    // refused; WILL ECHO (1) is refused.
    EXPECT_EQ(out.reply, (Bytes{255, r::kWont, 24, 255, r::kDont, 1})) << split;
  }
}

TEST(Rfc2217Codec, CountsTheAnswersToSetControl) {
  // A modem state, the answer to RTS on, another command's answer, the answer to RTS off.
  const Bytes stream = {255, 250, 44, 107, 0x80, 255, 240, 255, 250, 44, 105, 11, 255, 240,
                        255, 250, 44, 111, 0xFF, 255, 255, 240, 255, 250, 44, 105, 12, 255, 240};
  for (std::size_t split = 0; split <= stream.size(); ++split) {
    r::Decoder decoder;
    r::Received out;
    decoder.Feed(std::span<const BYTE>(stream.data(), split), out);
    decoder.Feed(std::span<const BYTE>(stream.data() + split, stream.size() - split), out);
    EXPECT_EQ(out.control_answers, 2u) << split;
    EXPECT_EQ(out.modemstate, 0x80) << split;
  }
}

TEST(Rfc2217Codec, NegotiationDoesNotLoop) {
  r::Decoder decoder;
  r::Received out;
  // The server turns binary off and on again: one answer per change.
  decoder.Feed(Bytes{255, r::kDont, 0, 255, r::kDont, 0, 255, r::kDo, 0, 255, r::kDo, 0}, out);
  EXPECT_EQ(out.reply, (Bytes{255, r::kWont, 0, 255, r::kWill, 0}));
}

// The server as a child process, with its stdout read line by line.
class Peer {
 public:
  ~Peer() {
    if (m_pid > 0) {
      ::kill(m_pid, SIGTERM);
      ::waitpid(m_pid, nullptr, 0);
    }
    if (m_out >= 0) ::close(m_out);
  }
  bool Start() {
    int pipe_fds[2];
    if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return false;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 1);
    const char* argv[] = {"/usr/bin/python3", RFC2217_PEER_SCRIPT, nullptr};
    const int rc = posix_spawn(&m_pid, argv[0], &actions, nullptr, const_cast<char**>(argv), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipe_fds[1]);
    m_out = pipe_fds[0];
    return rc == 0;
  }
  // The next line, or "" after `timeout_ms` of real time (a limit only).
  std::string NextLine(int timeout_ms = 3000) {
    for (;;) {
      const std::size_t newline = m_buffer.find('\n');
      if (newline != std::string::npos) {
        std::string line = m_buffer.substr(0, newline);
        m_buffer.erase(0, newline + 1);
        return line;
      }
      pollfd fd{m_out, POLLIN, 0};
      if (::poll(&fd, 1, timeout_ms) <= 0) return {};
      char chunk[256];
      const ssize_t n = ::read(m_out, chunk, sizeof(chunk));
      if (n <= 0) return {};
      m_buffer.append(chunk, static_cast<std::size_t>(n));
    }
  }
  // Reads lines until one equals `line`; false if none does in time.
  bool WaitFor(const std::string& line) {
    for (std::string got = NextLine(); !got.empty(); got = NextLine()) {
      m_seen.push_back(got);
      if (got == line) return true;
    }
    return false;
  }
  std::string Seen() const {
    std::string all;
    for (const std::string& s : m_seen) all += s + " | ";
    return all;
  }
  void Join() {
    if (m_pid > 0) {
      int status = 0;
      ::waitpid(m_pid, &status, 0);
      m_exit = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      m_pid = -1;
    }
  }
  int Exit() const { return m_exit; }

 private:
  pid_t m_pid = -1;
  int m_out = -1;
  int m_exit = -2;
  std::string m_buffer;
  std::vector<std::string> m_seen;
};

// Waits (real time, bounded) until comm events covering `wanted` have been seen.
DWORD WaitForEvents(HANDLE port, DWORD wanted) {
  DWORD seen = 0;
  while ((seen & wanted) != wanted) {
    AsyncRecord wait;
    DWORD mask = 0;
    if (!WaitCommEvent(port, &mask, &wait.overlapped)) {
      if (GetLastError() != ERROR_IO_PENDING) return seen;
      if (WaitForSingleObject(wait.event.Get(), 3000) != WAIT_OBJECT_0) {
        CancelIo(port);
        return seen;
      }
    }
    seen |= mask;
  }
  return seen;
}

TEST(Rfc2217Interop, SettingsLinesModemStateAndDataWithPyserial) {
  Peer peer;
  ASSERT_TRUE(peer.Start());
  const std::string banner = peer.NextLine();
  ASSERT_EQ(banner.rfind("PORT ", 0), 0u) << banner;
  ScratchRegistry registry;
  registry.Map("COM9", "rfc2217://127.0.0.1:" + banner.substr(5));
  {
    Handle port(OpenPort("COM9"));
    ASSERT_TRUE(port.Valid()) << GetLastError();

    SetFormat(port.Get(), "baud=1200 parity=N data=7 stop=1");
    EXPECT_TRUE(peer.WaitFor("STATE 1200 7 N 1 False False")) << peer.Seen();
    SetFormat(port.Get(), "baud=19200 parity=E data=8 stop=2");
    EXPECT_TRUE(peer.WaitFor("STATE 19200 8 E 2 False False")) << peer.Seen();
    SetFormat(port.Get(), "baud=19200 parity=N data=8 stop=1");
    EXPECT_TRUE(peer.WaitFor("STATE 19200 8 N 1 False False")) << peer.Seen();

    // The server reports its carrier (always on for a loop) once we agree on the option.
    ASSERT_TRUE(SetCommMask(port.Get(), EV_RLSD | EV_CTS | EV_DSR));
    DWORD status = 0;
    ASSERT_TRUE(GetCommModemStatus(port.Get(), &status));
    if ((status & MS_RLSD_ON) == 0) {
      EXPECT_EQ(WaitForEvents(port.Get(), EV_RLSD) & EV_RLSD, EV_RLSD);
    }
    ASSERT_TRUE(GetCommModemStatus(port.Get(), &status));
    EXPECT_EQ(status, MS_RLSD_ON);

    // RTS and DTR reach the server; the loop turns them into CTS and DSR,
    // which come back as modem-state notifications.
    ASSERT_TRUE(SetCommMask(port.Get(), EV_CTS));
    ASSERT_TRUE(EscapeCommFunction(port.Get(), SETRTS));
    EXPECT_TRUE(peer.WaitFor("STATE 19200 8 N 1 False True")) << peer.Seen();
    EXPECT_EQ(WaitForEvents(port.Get(), EV_CTS), EV_CTS);
    ASSERT_TRUE(SetCommMask(port.Get(), EV_DSR));
    ASSERT_TRUE(EscapeCommFunction(port.Get(), SETDTR));
    EXPECT_TRUE(peer.WaitFor("STATE 19200 8 N 1 True True")) << peer.Seen();
    EXPECT_EQ(WaitForEvents(port.Get(), EV_DSR), EV_DSR);
    ASSERT_TRUE(GetCommModemStatus(port.Get(), &status));
    EXPECT_EQ(status, MS_CTS_ON | MS_DSR_ON | MS_RLSD_ON);

    // Every byte value, IAC included, goes out and comes back unchanged,
    // through CTS flow control (CTS is on).
    SetFormat(port.Get(), "baud=19200 parity=N data=8 stop=1 dtr=on rts=on", /*cts_flow=*/true);
    SetTimeouts(port.Get(), 0, 0, 3000, 0, 3000);
    Bytes all(256);
    for (int i = 0; i < 256; ++i) all[static_cast<std::size_t>(i)] = static_cast<BYTE>(i);
    AsyncRecord write;
    AsyncRecord read;
    Bytes back(256);
    DWORD got = 0;
    DWORD written = 0;
    ASSERT_FALSE(ReadFile(port.Get(), back.data(), 256, &got, &read.overlapped));
    if (!WriteFile(port.Get(), all.data(), 256, &written, &write.overlapped)) {
      ASSERT_EQ(GetLastError(), ERROR_IO_PENDING);
    }
    ASSERT_TRUE(GetOverlappedResult(port.Get(), &write.overlapped, &written, TRUE));
    EXPECT_EQ(written, 256u);
    ASSERT_TRUE(GetOverlappedResult(port.Get(), &read.overlapped, &got, TRUE));
    ASSERT_EQ(got, 256u);
    EXPECT_EQ(back, all);

    ASSERT_TRUE(SetCommMask(port.Get(), EV_CTS));
    ASSERT_TRUE(EscapeCommFunction(port.Get(), CLRRTS));
    EXPECT_EQ(WaitForEvents(port.Get(), EV_CTS), EV_CTS);
    ASSERT_TRUE(GetCommModemStatus(port.Get(), &status));
    EXPECT_EQ(status, MS_DSR_ON | MS_RLSD_ON);
    ASSERT_TRUE(PurgeComm(port.Get(), PURGE_RXCLEAR | PURGE_TXCLEAR));
  }
  // Closing the port ends the connection and with it the server.
  peer.Join();
  EXPECT_EQ(peer.Exit(), 0);
}

// Line-state notifications become CE_* errors, a modem-state delta without
// a level change still gives its event, and IAC is doubled on the way out
// and undoubled on the way in. The server is a few raw lines of RFC 2217.
TEST(Rfc2217Client, LineStateDeltasAndEscapingAgainstARawServer) {
  int listener = -1;
  sockaddr_in address{};
  ListenOnLoopback(listener, address);
  if (HasFatalFailure()) return;

  Bytes received;  // everything the client sent, up to its "go" and the doubled IAC
  std::thread server([&] {
    pollfd accept_fd{listener, POLLIN, 0};
    if (::poll(&accept_fd, 1, 3000) != 1) return;
    const int conn = ::accept(listener, nullptr, nullptr);
    if (conn < 0) return;
    const Bytes trigger = {'g', 'o', 255, 255};
    while (std::search(received.begin(), received.end(), trigger.begin(), trigger.end()) == received.end()) {
      pollfd fd{conn, POLLIN, 0};
      BYTE chunk[256];
      if (::poll(&fd, 1, 3000) != 1) break;
      const ssize_t n = ::recv(conn, chunk, sizeof(chunk), 0);
      if (n <= 0) break;
      received.insert(received.end(), chunk, chunk + n);
    }
    const Bytes reply = {255, 250, 44, 106, 0x1E, 255, 240,  // break, framing, parity, overrun
                         255, 250, 44, 107, 0x01, 255, 240,  // CTS changed and back: still off
                         'x', 255, 255, 'y'};
    ::send(conn, reply.data(), reply.size(), MSG_NOSIGNAL);
    for (;;) {  // until the client ends the connection
      pollfd fd{conn, POLLIN, 0};
      BYTE chunk[256];
      if (::poll(&fd, 1, 3000) != 1 || ::recv(conn, chunk, sizeof(chunk), 0) <= 0) break;
    }
    ::close(conn);
  });

  ScratchRegistry registry;
  registry.Map("COM9", "rfc2217://127.0.0.1:" + std::to_string(ntohs(address.sin_port)));
  {
    Handle port(OpenPort("COM9"));
    ASSERT_TRUE(port.Valid()) << GetLastError();
    ASSERT_TRUE(SetCommMask(port.Get(), EV_ERR | EV_BREAK | EV_CTS));
    SetTimeouts(port.Get(), 0, 0, 3000, 0, 3000);
    AsyncRecord write;
    DWORD written = 0;
    if (!WriteFile(port.Get(), "go\xff", 3, &written, &write.overlapped)) {
      ASSERT_EQ(GetLastError(), ERROR_IO_PENDING);
    }
    ASSERT_TRUE(GetOverlappedResult(port.Get(), &write.overlapped, &written, TRUE));
    EXPECT_EQ(written, 3u);
    EXPECT_EQ(WaitForEvents(port.Get(), EV_ERR | EV_BREAK | EV_CTS), EV_ERR | EV_BREAK | EV_CTS);
    DWORD errors = 0;
    COMSTAT stat{};
    ASSERT_TRUE(ClearCommError(port.Get(), &errors, &stat));
    EXPECT_EQ(errors, CE_BREAK | CE_FRAME | CE_RXPARITY | CE_OVERRUN);
    DWORD status = 0xFF;
    ASSERT_TRUE(GetCommModemStatus(port.Get(), &status));
    EXPECT_EQ(status & MS_CTS_ON, 0u);
    AsyncRecord read;
    BYTE data[3] = {};
    DWORD got = 0;
    if (!ReadFile(port.Get(), data, 3, &got, &read.overlapped)) {
      ASSERT_EQ(GetLastError(), ERROR_IO_PENDING);
    }
    ASSERT_TRUE(GetOverlappedResult(port.Get(), &read.overlapped, &got, TRUE));
    EXPECT_EQ(Bytes(data, data + got), (Bytes{'x', 255, 'y'}));
  }
  server.join();
  ::close(listener);
  // The client offered COM-PORT-OPTION before any data.
  const Bytes will_com_port = {255, r::kWill, 44};
  const auto offer = std::search(received.begin(), received.end(), will_com_port.begin(), will_com_port.end());
  const Bytes go = {'g', 'o', 255, 255};
  const auto data_at = std::search(received.begin(), received.end(), go.begin(), go.end());
  EXPECT_NE(offer, received.end());
  EXPECT_NE(data_at, received.end());
  EXPECT_LT(offer, data_at);
}

// A network port is the user's one open, across processes as within one: a
// second process is refused before it connects, and a holder that dies lets
// go of it.
TEST(Rfc2217Client, APortHeldByAnotherProcessIsRefused) {
  int listener = -1;
  sockaddr_in address{};
  ListenOnLoopback(listener, address);
  if (HasFatalFailure()) return;
  ScratchRegistry registry;
  registry.Map("COM9", "rfc2217://127.0.0.1:" + std::to_string(ntohs(address.sin_port)));

  winplat_test::Peer holder({"hold-port", "COM9"});
  ASSERT_EQ(holder.FirstLine(), "ready 0");
  Handle refused(OpenPort("COM9"));
  EXPECT_FALSE(refused.Valid());
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  holder.Kill();
  Handle port(OpenPort("COM9"));
  EXPECT_TRUE(port.Valid()) << GetLastError();
  port.Reset();
  ::close(listener);
}

TEST(Rfc2217Interop, RefusedServerIsAMissingPort) {
  const int s = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(s, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(s, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
  socklen_t length = sizeof(address);
  ASSERT_EQ(::getsockname(s, reinterpret_cast<sockaddr*>(&address), &length), 0);
  ::close(s);  // nothing listens there now
  ScratchRegistry registry;
  registry.Map("COM9", "rfc2217://127.0.0.1:" + std::to_string(ntohs(address.sin_port)));
  Handle port(OpenPort("COM9"));
  EXPECT_FALSE(port.Valid());
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
}

// A connection accepted on `listener` within `timeout_ms` (real time, a limit), or -1.
int AcceptWithin(int listener, int timeout_ms) {
  pollfd fd{listener, POLLIN, 0};
  if (::poll(&fd, 1, timeout_ms) != 1) return -1;
  return ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
}

// Reads from `conn` until every one of `wanted` has been seen (or 5 s pass).
Bytes ReceiveUntil(int conn, const std::vector<Bytes>& wanted) {
  Bytes got;
  auto all_seen = [&] {
    return std::all_of(wanted.begin(), wanted.end(), [&](const Bytes& w) {
      return std::search(got.begin(), got.end(), w.begin(), w.end()) != got.end();
    });
  };
  while (!all_seen()) {
    pollfd fd{conn, POLLIN, 0};
    BYTE chunk[512];
    if (::poll(&fd, 1, 5000) != 1) break;
    const ssize_t n = ::recv(conn, chunk, sizeof(chunk), 0);
    if (n <= 0) break;
    got.insert(got.end(), chunk, chunk + n);
  }
  return got;
}

std::string Note(HANDLE port) {
  char note[160] = {};
  return TakeCommNote(port, note, sizeof note) ? std::string(note) : std::string();
}

// A raw server's listening socket on loopback, mapped as COM9.
struct MappedServer {
  int listener = -1;
  sockaddr_in address{};
  ScratchRegistry registry;
  // Fails the test (fatally) when it cannot listen.
  void Listen() {
    ListenOnLoopback(listener, address);
    registry.Map("COM9", "rfc2217://127.0.0.1:" + std::to_string(ntohs(address.sin_port)));
  }
  std::string Name() const { return "network serial server 127.0.0.1:" + std::to_string(ntohs(address.sin_port)); }
  void StopListening() {
    if (listener >= 0) ::close(listener);
    listener = -1;
  }
  ~MappedServer() { StopListening(); }
};

const Bytes kCtsAndCarrier = {255, 250, 44, 107, 0x90 | 0x09, 255, 240};  // CTS and CD, both changed

// A server that closes the connection is a pulled cable: no modem lines,
// the read waits, a write goes nowhere, line changes succeed. The port
// connects again by itself and gives the server the settings and lines it
// had, and data flows into the read that waited.
TEST(Rfc2217Client, AServerThatClosesIsAPulledCableUntilThePortReconnects) {
  MappedServer mapped;
  mapped.Listen();
  if (HasFatalFailure()) return;
  const int listener = mapped.listener;
  const std::string server = mapped.Name();
  Handle port(OpenPort("COM9"));
  ASSERT_TRUE(port.Valid()) << GetLastError();
  const int first = AcceptWithin(listener, 3000);
  ASSERT_GE(first, 0);
  DCB dcb{};
  dcb.DCBlength = sizeof dcb;
  ASSERT_TRUE(BuildCommDCBA("baud=19200 parity=N data=8 stop=1 dtr=on", &dcb));
  ASSERT_TRUE(SetCommState(port.Get(), &dcb));
  ASSERT_TRUE(SetCommMask(port.Get(), EV_CTS | EV_RLSD));
  ASSERT_EQ(::send(first, kCtsAndCarrier.data(), kCtsAndCarrier.size(), MSG_NOSIGNAL), 7);
  ASSERT_EQ(WaitForEvents(port.Get(), EV_CTS | EV_RLSD), EV_CTS | EV_RLSD);
  AsyncRecord read;
  BYTE data[3] = {};
  DWORD got = 0;
  ASSERT_FALSE(ReadFile(port.Get(), data, 3, &got, &read.overlapped));
  ASSERT_EQ(GetLastError(), ERROR_IO_PENDING);

  ::shutdown(first, SHUT_WR);  // an orderly close (with our bytes unread, close alone would reset)
  ASSERT_EQ(WaitForEvents(port.Get(), EV_CTS | EV_RLSD), EV_CTS | EV_RLSD);
  ::close(first);
  DWORD status = 0xFF;
  ASSERT_TRUE(GetCommModemStatus(port.Get(), &status));
  EXPECT_EQ(status, 0u);
  EXPECT_EQ(Note(port.Get()), server + " closed the connection; reconnecting");
  EXPECT_EQ(WaitForSingleObject(read.event.Get(), 0), WAIT_TIMEOUT);
  AsyncRecord write;
  DWORD written = 0;
  if (!WriteFile(port.Get(), "abc", 3, &written, &write.overlapped)) {
    ASSERT_EQ(GetLastError(), ERROR_IO_PENDING);
  }
  ASSERT_TRUE(GetOverlappedResult(port.Get(), &write.overlapped, &written, TRUE));
  EXPECT_EQ(written, 3u);
  EXPECT_TRUE(EscapeCommFunction(port.Get(), SETRTS));

  const int second = AcceptWithin(listener, 10000);
  ASSERT_GE(second, 0);
  const Bytes baud = r::SetBaudrate(19200);
  const Bytes dtr_on = r::PortCommand(r::kSetControl, r::kControlDtrOn);
  const Bytes rts_on = r::PortCommand(r::kSetControl, r::kControlRtsOn);
  const Bytes lost = {'a', 'b', 'c'};
  const Bytes heard = ReceiveUntil(second, {baud, dtr_on, rts_on});
  for (const Bytes* wanted : {&baud, &dtr_on, &rts_on}) {
    EXPECT_NE(std::search(heard.begin(), heard.end(), wanted->begin(), wanted->end()), heard.end());
  }
  EXPECT_EQ(std::search(heard.begin(), heard.end(), lost.begin(), lost.end()), heard.end());
  Bytes reply = kCtsAndCarrier;
  reply.insert(reply.end(), {'x', 'y', 'z'});
  ASSERT_EQ(::send(second, reply.data(), reply.size(), MSG_NOSIGNAL), static_cast<ssize_t>(reply.size()));
  ASSERT_TRUE(GetOverlappedResult(port.Get(), &read.overlapped, &got, TRUE));
  EXPECT_EQ(Bytes(data, data + got), (Bytes{'x', 'y', 'z'}));
  EXPECT_EQ(Note(port.Get()), server + " reconnected");
  port.Reset();
  ::close(second);
}

// The socket calls through their seam: each fails once when told to.
struct FailingSockets {
  static inline std::atomic<int> getaddrinfo_error{0};
  static inline std::atomic<int> socket_errno{0};
  static inline std::atomic<int> connect_errno{0};
  static inline std::atomic<int> connect_failures{0};  // how many connects fail with connect_errno
  static inline std::atomic<int> recv_errno{0};
  static inline std::atomic<int> send_errno{0};

  static int GetAddrInfo(const char* host, const char* service, const addrinfo* hints, addrinfo** found) {
    if (int e = getaddrinfo_error.exchange(0)) return e;
    return ::getaddrinfo(host, service, hints, found);
  }
  static int Socket(int domain, int type, int protocol) {
    if (int e = socket_errno.exchange(0)) {
      errno = e;
      return -1;
    }
    return ::socket(domain, type, protocol);
  }
  static int Connect(int fd, const sockaddr* a, socklen_t length) {
    if (connect_failures.load() > 0) {
      --connect_failures;
      errno = connect_errno.load();
      return -1;
    }
    return ::connect(fd, a, length);
  }
  static ssize_t Recv(int fd, void* buffer, size_t count, int flags) {
    if (int e = recv_errno.exchange(0)) {
      errno = e;
      return -1;
    }
    return ::recv(fd, buffer, count, flags);
  }
  static ssize_t Send(int fd, const void* buffer, size_t count, int flags) {
    if (int e = send_errno.exchange(0)) {
      errno = e;
      return -1;
    }
    return ::send(fd, buffer, count, flags);
  }
  static winplat::SocketOps Ops() {
    winplat::SocketOps ops = winplat::SystemSocketOps();
    ops.getaddrinfo = &GetAddrInfo;
    ops.socket = &Socket;
    ops.connect = &Connect;
    ops.recv = &Recv;
    ops.send = &Send;
    return ops;
  }
};

TEST(Rfc2217Client, OpenFailuresOfEverySocketCall) {
  MappedServer mapped;
  mapped.Listen();
  if (HasFatalFailure()) return;
  winplat::ScopedSocketOps seam(FailingSockets::Ops());
  struct Case {
    const char* call;
    std::function<void()> arm;
    DWORD error;
  };
  const Case cases[] = {
      {"getaddrinfo", [] { FailingSockets::getaddrinfo_error = EAI_NONAME; }, ERROR_FILE_NOT_FOUND},
      {"socket", [] { FailingSockets::socket_errno = EMFILE; }, ERROR_FILE_NOT_FOUND},
      {"connect refused", [] { FailingSockets::connect_errno = ECONNREFUSED; FailingSockets::connect_failures = 1; },
       ERROR_FILE_NOT_FOUND},
      {"connect timed out", [] { FailingSockets::connect_errno = ETIMEDOUT; FailingSockets::connect_failures = 1; },
       ERROR_SEM_TIMEOUT},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.call);
    c.arm();
    Handle port(OpenPort("COM9"));
    EXPECT_FALSE(port.Valid());
    EXPECT_EQ(GetLastError(), c.error);
  }
  Handle port(OpenPort("COM9"));
  EXPECT_TRUE(port.Valid()) << GetLastError();
  port.Reset();
}

// A connection that breaks (reset, a send into a closed pipe) is the same
// pulled cable as a server that closes, also when a line call meets it, and
// a refused reconnect is tried again; an error that is no broken connection
// fails the port for good.
TEST(Rfc2217Client, BrokenConnectionsAreRetriedAndOtherErrorsStayFatal) {
  MappedServer mapped;
  mapped.Listen();
  if (HasFatalFailure()) return;
  const int listener = mapped.listener;
  const std::string server = mapped.Name();
  winplat::ScopedSocketOps seam(FailingSockets::Ops());
  Handle port(OpenPort("COM9"));
  ASSERT_TRUE(port.Valid()) << GetLastError();
  int conn = AcceptWithin(listener, 3000);
  ASSERT_GE(conn, 0);
  ASSERT_TRUE(SetCommMask(port.Get(), EV_CTS));

  // Reset while reading; the first two reconnects are refused.
  ASSERT_EQ(::send(conn, kCtsAndCarrier.data(), kCtsAndCarrier.size(), MSG_NOSIGNAL), 7);
  ASSERT_EQ(WaitForEvents(port.Get(), EV_CTS), EV_CTS);
  FailingSockets::connect_errno = ECONNREFUSED;
  FailingSockets::connect_failures = 2;
  FailingSockets::recv_errno = ECONNRESET;
  ASSERT_EQ(::send(conn, kCtsAndCarrier.data(), kCtsAndCarrier.size(), MSG_NOSIGNAL), 7);  // wakes the read
  ASSERT_EQ(WaitForEvents(port.Get(), EV_CTS), EV_CTS);
  EXPECT_EQ(Note(port.Get()), server + " closed the connection; reconnecting");  // a reset is the server's close
  ::close(conn);
  conn = AcceptWithin(listener, 15000);
  ASSERT_GE(conn, 0);
  EXPECT_EQ(FailingSockets::connect_failures.load(), 0);
  ASSERT_EQ(::send(conn, kCtsAndCarrier.data(), kCtsAndCarrier.size(), MSG_NOSIGNAL), 7);
  ASSERT_EQ(WaitForEvents(port.Get(), EV_CTS), EV_CTS);
  EXPECT_EQ(Note(port.Get()), server + " reconnected");

  // A line change whose send meets a broken pipe succeeds; the port then
  // reconnects.
  FailingSockets::send_errno = EPIPE;
  EXPECT_TRUE(EscapeCommFunction(port.Get(), SETDTR));
  ASSERT_EQ(WaitForEvents(port.Get(), EV_CTS), EV_CTS);
  EXPECT_EQ(Note(port.Get()), server + " closed the connection; reconnecting");  // so is a broken pipe
  ::close(conn);
  conn = AcceptWithin(listener, 10000);
  ASSERT_GE(conn, 0);
  const Bytes dtr_on = r::PortCommand(r::kSetControl, r::kControlDtrOn);
  const Bytes heard = ReceiveUntil(conn, {dtr_on});
  EXPECT_NE(std::search(heard.begin(), heard.end(), dtr_on.begin(), dtr_on.end()), heard.end());

  // Not a broken connection: the read and every later call fail.
  AsyncRecord read;
  BYTE data[3] = {};
  DWORD got = 0;
  ASSERT_FALSE(ReadFile(port.Get(), data, 3, &got, &read.overlapped));
  FailingSockets::recv_errno = EINVAL;
  ASSERT_EQ(::send(conn, kCtsAndCarrier.data(), kCtsAndCarrier.size(), MSG_NOSIGNAL), 7);
  EXPECT_FALSE(GetOverlappedResult(port.Get(), &read.overlapped, &got, TRUE));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  EXPECT_FALSE(ReadFile(port.Get(), data, 3, &got, &read.overlapped));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  port.Reset();
  ::close(conn);
}

// The lock files in the user's lock directory of the network port at `tcp_port`.
std::vector<std::string> PortLockFiles(int tcp_port) {
  std::string dir;
  std::vector<std::string> found;
  if (!winplat::UserLockDirectory(dir)) return found;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    const std::string name = entry.path().filename().string();
    if (name.rfind("port-rfc2217", 0) == 0 && name.ends_with("%3a" + std::to_string(tcp_port) + ".lock")) {
      found.push_back(name);
    }
  }
  return found;
}

// A network port's lock file exists while the port is open, and neither a
// closed port nor a refused open leaves one behind.
TEST(Rfc2217Client, ALockFileExistsOnlyWhileThePortIsOpen) {
  MappedServer mapped;
  mapped.Listen();
  if (HasFatalFailure()) return;
  const int tcp_port = ntohs(mapped.address.sin_port);
  {
    Handle port(OpenPort("COM9"));
    ASSERT_TRUE(port.Valid()) << GetLastError();
    EXPECT_EQ(PortLockFiles(tcp_port).size(), 1u);
  }
  EXPECT_TRUE(PortLockFiles(tcp_port).empty());
  mapped.StopListening();  // nothing listens there now
  Handle refused(OpenPort("COM9"));
  EXPECT_FALSE(refused.Valid());
  EXPECT_TRUE(PortLockFiles(tcp_port).empty());
}

}  // namespace
}  // namespace comm_test
