// The tty backend through its system-call seam: settings, masking, CTS-gated writes, error counters, a vanished device.
#include "comm/termios_ops.h"
#include "comm_test_support.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <optional>

namespace comm_test {
namespace {

// A tty made of a socket pair: the port gets one end, the test plays the
// device on the other. Modem lines and counters are the test's to set.
struct FakeTty {
  // Held by the fake calls while they touch the fields below, because the port may call them from
  // a thread other than the test's.
  std::mutex mutex;
  int device_fd = -1;
  int open_flags = 0;
  // In this and the other errno fields zero means success; any other value makes the matching call
  // fail with that errno until the test clears it.
  int open_errno = 0;
  int excl_errno = 0;
  int tcgetattr_errno = 0;
  int read_errno = 0;
  bool excl_called = false;
  struct termios settings {};
  int modem_bits = 0;
  // Lowering a line does not clear its bit here, so a test can show that RTS never went up, not
  // even briefly.
  int raised = 0;    // every bit ever raised with TIOCMBIS
  int outputs = 0;   // DTR/RTS now
  struct serial_icounter_struct counts {};

  // The call table holds plain function pointers with no context argument, so the fakes find their
  // state through this pointer.
  static FakeTty* current;
  // Counts attempts, not successes: Open adds to it before it looks at open_errno.
  int opens = 0;
  std::condition_variable opened;
  static int Open(const char*, int flags) {
    FakeTty& f = *current;
    std::lock_guard<std::mutex> guard(f.mutex);
    f.open_flags = flags;
    ++f.opens;
    f.opened.notify_all();
    if (f.open_errno != 0) {
      errno = f.open_errno;
      return -1;
    }
    int pair[2];
    // Real sockets let the port poll, read, write and close as on a device. Only pair[0] is made
    // non-blocking below; the device end stays blocking, and the tests poll it before reading.
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) return -1;
    ::fcntl(pair[0], F_SETFL, O_NONBLOCK);
    // Each successful open makes a fresh pair, so bytes still queued on an earlier pair cannot
    // reach the new descriptor.
    if (f.device_fd >= 0) ::close(f.device_fd);
    f.device_fd = pair[1];
    // The caller now owns this end and closes it through the table's close entry; the fake keeps
    // only the device end.
    return pair[0];
  }
  static ssize_t Read(int fd, void* buffer, size_t count) {
    {
      // The injected error is tested before the real read, so a failing read consumes nothing. The
      // lock covers this test alone and is released before the read.
      std::lock_guard<std::mutex> guard(current->mutex);
      if (current->read_errno != 0) {
        errno = current->read_errno;
        return -1;
      }
    }
    return ::read(fd, buffer, count);
  }
  static int GetAttr(int, struct termios* t) {
    std::lock_guard<std::mutex> guard(current->mutex);
    if (current->tcgetattr_errno != 0) {
      errno = current->tcgetattr_errno;
      return -1;
    }
    *t = current->settings;
    return 0;
  }
  // The action argument is ignored and the settings take effect at once, so a test can inspect
  // them as soon as the port's call returns.
  static int SetAttr(int, int, const struct termios* t) {
    std::lock_guard<std::mutex> guard(current->mutex);
    current->settings = *t;
    return 0;
  }
  // Reports success but discards nothing; bytes queued in the socket pair stay there.
  static int Flush(int, int) { return 0; }
  static int IoctlInt(int, unsigned long request, int* arg) {
    FakeTty& f = *current;
    std::lock_guard<std::mutex> guard(f.mutex);
    switch (request) {
      case TIOCEXCL:
        // Recorded before the error is considered, so the flag means the request was made, not
        // that it was granted.
        f.excl_called = true;
        if (f.excl_errno != 0) {
          errno = f.excl_errno;
          return -1;
        }
        return 0;
      // Input lines set by the test and output lines driven by the port are kept apart and merged
      // here, as a driver reports them in one word: CTS in modem_bits and DTR in outputs read back
      // as CTS | DTR.
      case TIOCMGET: *arg = f.modem_bits | f.outputs; return 0;
      case TIOCMBIS:
        f.raised |= *arg;
        f.outputs |= *arg;
        return 0;
      case TIOCMBIC: f.outputs &= ~*arg; return 0;
      case TIOCSBRK:
      case TIOCCBRK: return 0;
      // A request the fake does not know fails instead of passing unnoticed.
      default: errno = EINVAL; return -1;
    }
  }
  // Hands out running totals; turning them into new errors since the last look is left to the
  // port.
  static int Icount(int, struct serial_icounter_struct* counts) {
    std::lock_guard<std::mutex> guard(current->mutex);
    *counts = current->counts;
    return 0;
  }
  // Without a wake pipe, as on a driver without TIOCMIWAIT (the port's
  // one-second look remains). With one, it blocks until the test writes a
  // byte (a line change) or a signal interrupts it, as the real ioctl does.
  int miwait_pipe = -1;
  // Goes up on entry, before the call blocks or fails, so a count of 2 means that the first call
  // has returned and a second has begun.
  int miwait_calls = 0;
  std::condition_variable miwait_called;
  static int Miwait(int, int) {
    int pipe_fd = -1;
    {
      // The descriptor is copied out so that the lock is free during the poll; holding it while
      // blocked would stop With and the other fake calls.
      std::lock_guard<std::mutex> guard(current->mutex);
      pipe_fd = current->miwait_pipe;
      ++current->miwait_calls;
    }
    current->miwait_called.notify_all();
    if (pipe_fd < 0) {
      errno = EINVAL;
      return -1;
    }
    pollfd fd{pipe_fd, POLLIN, 0};
    // poll is not restarted after a signal handler runs, even with SA_RESTART, so a signal does
    // end this wait.
    if (::poll(&fd, 1, -1) < 0) return -1;  // EINTR from the port's wake signal
    char change = 0;
    // Takes one byte per call, so each byte written stands for one line change and the next call
    // blocks again. A closed write end reads as 0 and becomes a failure.
    return ::read(pipe_fd, &change, 1) == 1 ? 0 : -1;
  }

  // Runs f with the mutex held. The mutex is not recursive, so f must not call a port function
  // that could end up in one of the fakes.
  template <class F>
  void With(F&& f) {
    std::lock_guard<std::mutex> guard(mutex);
    f(*this);
  }
};
FakeTty* FakeTty::current = nullptr;

class TtyPort : public ::testing::Test {
 protected:
  void SetUp() override {
    // Must be set before a port is opened, since the fakes dereference it without a check.
    FakeTty::current = &m_tty;
    // The entries are matched by position. close and write are the real system calls, which work
    // on the socket descriptors as they are.
    m_ops.emplace(winplat::TermiosOps{&FakeTty::Open, &::close, &FakeTty::Read, &::write, &FakeTty::GetAttr,
                                      &FakeTty::SetAttr, &FakeTty::Flush, &FakeTty::IoctlInt, &FakeTty::Icount,
                                      &FakeTty::Miwait});
    // The fake Open ignores the path, but the port's notes quote it, so the vanished-device test
    // depends on this exact text.
    m_registry.Map("COM1", "/dev/fake-tty");
  }
  void TearDown() override {
    // The fake table goes first and the pointer last, so the pointer stays valid while the table
    // is installed. Ports are locals of the test bodies and are already gone by now.
    m_ops.reset();
    if (m_tty.device_fd >= 0) ::close(m_tty.device_fd);
    FakeTty::current = nullptr;
  }

  // Bytes the device end receives within `timeout_ms` (real time; a limit, not a measurement).
  std::string DeviceReceives(std::size_t count, int timeout_ms = 5000) {
    // Returns what has arrived when a poll times out or the other end closes, so the result can be
    // short. It can also exceed count, since a read takes up to 64 bytes.
    std::string got;
    while (got.size() < count) {
      pollfd fd{m_tty.device_fd, POLLIN, 0};
      if (::poll(&fd, 1, timeout_ms) <= 0) break;
      char buffer[64];
      const ssize_t n = ::read(m_tty.device_fd, buffer, sizeof(buffer));
      if (n <= 0) break;
      got.append(buffer, static_cast<std::size_t>(n));
    }
    return got;
  }
  void DeviceSends(const std::string& bytes) {
    // A failed ASSERT leaves only this helper; the calling test carries on.
    ASSERT_EQ(::write(m_tty.device_fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  }

  FakeTty m_tty;
  // Optional so that the table is installed in SetUp, after current is set, and removed at a
  // chosen point in TearDown.
  std::optional<winplat::ScopedTermiosOps> m_ops;
  ScratchRegistry m_registry;
};

TEST_F(TtyPort, OpensExclusiveRawLocalAndNeverLetsTheDriverMoveRts) {
  Handle port(OpenPort("COM1"));
  ASSERT_TRUE(port.Valid()) << GetLastError();
  EXPECT_TRUE(m_tty.open_flags & O_NONBLOCK);
  EXPECT_TRUE(m_tty.open_flags & O_NOCTTY);
  // The access mode is a small number, not a set of flags, so it has to be masked out and compared
  // whole.
  EXPECT_EQ(m_tty.open_flags & O_ACCMODE, O_RDWR);
  EXPECT_TRUE(m_tty.excl_called);

  struct Case {
    const char* mode;
    tcflag_t size;
    speed_t speed;
    bool parity;
    bool odd;
    bool two_stop;
  };
  // The rows run in order on one open port, so a bit left over from an earlier row shows up. Row
  // three sets CSTOPB for stop=2 and row four, with stop=1, must clear it; parity=E wants PARENB
  // without PARODD, parity=O wants both.
  const Case cases[] = {
      {"baud=1200 parity=N data=7 stop=1", CS7, B1200, false, false, false},
      {"baud=19200 parity=N data=8 stop=1", CS8, B19200, false, false, false},
      {"baud=9600 parity=E data=7 stop=2", CS7, B9600, true, false, true},
      {"baud=115200 parity=O data=8 stop=1", CS8, B115200, true, true, false},
  };
  for (const Case& c : cases) {
    SetFormat(port.Get(), c.mode, /*cts_flow=*/true);
    m_tty.With([&](FakeTty& f) {
      const struct termios& t = f.settings;
      // The size is a multi-bit field in which CS8 contains the bits of CS7, so testing for a bit
      // would accept the wrong size.
      EXPECT_EQ(t.c_cflag & CSIZE, c.size) << c.mode;
      EXPECT_EQ(cfgetospeed(&t), c.speed) << c.mode;
      EXPECT_EQ(cfgetispeed(&t), c.speed) << c.mode;
      EXPECT_EQ((t.c_cflag & PARENB) != 0, c.parity) << c.mode;
      EXPECT_EQ((t.c_cflag & PARODD) != 0, c.odd) << c.mode;
      EXPECT_EQ((t.c_iflag & INPCK) != 0, c.parity) << c.mode;
      EXPECT_EQ((t.c_cflag & CSTOPB) != 0, c.two_stop) << c.mode;
      // CTS flow was requested, yet the driver's own flow control must stay off, because that flag
      // would hand RTS to the driver as well.
      EXPECT_EQ(t.c_cflag & CRTSCTS, 0u) << c.mode;
      EXPECT_NE(t.c_cflag & CLOCAL, 0u) << c.mode;
      EXPECT_NE(t.c_cflag & CREAD, 0u) << c.mode;
      EXPECT_EQ(t.c_lflag & (ICANON | ECHO | ISIG), 0u) << c.mode;
    });
  }
  // CTS flow was asked for every time, and RTS control was "disabled": RTS
  // was only ever lowered.
  m_tty.With([](FakeTty& f) { EXPECT_EQ(f.raised & TIOCM_RTS, 0); });
  // The check on raised has to come before this call, which sets the RTS bit there for good.
  ASSERT_TRUE(EscapeCommFunction(port.Get(), SETRTS));
  ASSERT_TRUE(EscapeCommFunction(port.Get(), SETDTR));
  m_tty.With([](FakeTty& f) { EXPECT_EQ(f.outputs, TIOCM_RTS | TIOCM_DTR); });
  ASSERT_TRUE(EscapeCommFunction(port.Get(), CLRRTS));
  m_tty.With([](FakeTty& f) { EXPECT_EQ(f.outputs, TIOCM_DTR); });

  DCB dcb{};
  // Parsing accepts the odd rate; the refusal is expected from SetCommState, as termios has no
  // speed constant for 12345.
  ASSERT_TRUE(BuildCommDCBA("baud=12345 parity=N data=8 stop=1", &dcb));
  EXPECT_FALSE(SetCommState(port.Get(), &dcb));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

TEST_F(TtyPort, OpenErrors) {
  struct Case {
    const char* what;
    // A pointer to member lets each row choose which of the fake's calls fails.
    int FakeTty::*field;
    int error;
    DWORD expect;
  };
  const Case cases[] = {
      {"no such device", &FakeTty::open_errno, ENOENT, ERROR_FILE_NOT_FOUND},
      {"no permission", &FakeTty::open_errno, EACCES, ERROR_ACCESS_DENIED},
      {"held elsewhere", &FakeTty::excl_errno, EBUSY, ERROR_ACCESS_DENIED},
      {"not a tty", &FakeTty::tcgetattr_errno, ENOTTY, ERROR_FILE_NOT_FOUND},
  };
  for (const Case& c : cases) {
    m_tty.With([&](FakeTty& f) {
      // All three are cleared first so that exactly one call fails per row.
      f.open_errno = f.excl_errno = f.tcgetattr_errno = 0;
      f.*c.field = c.error;
    });
    Handle port(OpenPort("COM1"));
    EXPECT_FALSE(port.Valid()) << c.what;
    EXPECT_EQ(GetLastError(), c.expect) << c.what;
    // When the exclusive request or tcgetattr fails, Open has already made a pair, so a device end
    // is left to close. In the rows where open itself fails there is none.
    if (m_tty.device_fd >= 0) {
      ::close(m_tty.device_fd);
      m_tty.device_fd = -1;
    }
  }
  // A failed open leaves the port free.
  m_tty.With([](FakeTty& f) { f.open_errno = f.excl_errno = f.tcgetattr_errno = 0; });
  Handle port(OpenPort("COM1"));
  EXPECT_TRUE(port.Valid()) << GetLastError();
}

TEST_F(TtyPort, SevenBitBytesAreMaskedAndDataFlowsBothWays) {
  Handle port(OpenPort("COM1"));
  ASSERT_TRUE(port.Valid());
  SetFormat(port.Get(), "baud=1200 parity=N data=7 stop=1");
  // With 7 data bits the top bit is dropped: 0xC1 & 0x7F is 0x41, 'A', and 0xC2 gives 0x42, 'B'.
  // The parenthesis, 0x28, is unchanged, and as it is no hex digit it also ends the escape.
  DeviceSends("\xC1\xC2(");
  AsyncRecord read;
  char buffer[3] = {};
  DWORD got = 0;
  // The bytes were sent beforehand, so the read may finish at once or go pending; both are
  // accepted.
  if (!ReadFile(port.Get(), buffer, 3, &got, &read.overlapped)) {
    ASSERT_EQ(GetLastError(), ERROR_IO_PENDING);
    ASSERT_TRUE(GetOverlappedResult(port.Get(), &read.overlapped, &got, TRUE));
  }
  EXPECT_EQ(std::string(buffer, got), "AB(");

  AsyncRecord write;
  if (!WriteFile(port.Get(), "hi", 2, nullptr, &write.overlapped)) {
    ASSERT_EQ(GetLastError(), ERROR_IO_PENDING);
  }
  DWORD written = 0;
  ASSERT_TRUE(GetOverlappedResult(port.Get(), &write.overlapped, &written, TRUE));
  EXPECT_EQ(written, 2u);
  EXPECT_EQ(DeviceReceives(2), "hi");
}

TEST_F(TtyPort, CtsHoldsWritesInTheLayerAndModemLinesAndCountersAreRead) {
  Handle port(OpenPort("COM1"));
  ASSERT_TRUE(port.Valid());
  SetFormat(port.Get(), "baud=19200 parity=N data=8 stop=1", /*cts_flow=*/true);
  AsyncRecord write;
  // modem_bits starts at 0, so CTS is low and the write cannot complete yet.
  ASSERT_FALSE(WriteFile(port.Get(), "frame!", 6, nullptr, &write.overlapped));
  ASSERT_EQ(GetLastError(), ERROR_IO_PENDING);
  COMSTAT stat{};
  DWORD errors = 0;
  ASSERT_TRUE(ClearCommError(port.Get(), &errors, &stat));
  EXPECT_EQ(stat.fCtsHold, 1u);
  // All six bytes are still counted as queued, so none has been passed to the device.
  EXPECT_EQ(stat.cbOutQue, 6u);
  EXPECT_FALSE(write.Signalled());

  ASSERT_TRUE(SetCommMask(port.Get(), EV_CTS | EV_ERR));
  AsyncRecord wait;
  DWORD mask = 0;
  ASSERT_FALSE(WaitCommEvent(port.Get(), &mask, &wait.overlapped));
  // Three lines rise together, but the mask selects only EV_CTS and EV_ERR, so the event below
  // must report CTS alone.
  m_tty.With([](FakeTty& f) { f.modem_bits = TIOCM_CTS | TIOCM_DSR | TIOCM_CD; });
  DWORD status = 0;
  ASSERT_TRUE(GetCommModemStatus(port.Get(), &status));
  EXPECT_EQ(status, MS_CTS_ON | MS_DSR_ON | MS_RLSD_ON);
  // Checked without waiting: the event has to be complete by the time GetCommModemStatus returns.
  EXPECT_TRUE(wait.Signalled());
  EXPECT_EQ(mask, EV_CTS);
  DWORD written = 0;
  ASSERT_TRUE(GetOverlappedResult(port.Get(), &write.overlapped, &written, TRUE));
  EXPECT_EQ(written, 6u);
  EXPECT_EQ(DeviceReceives(6), "frame!");
  // CTS gating never raised RTS.
  m_tty.With([](FakeTty& f) { EXPECT_EQ(f.raised & TIOCM_RTS, 0); });

  // Line errors are the growth of the driver's counters.
  ASSERT_FALSE(WaitCommEvent(port.Get(), &mask, &wait.overlapped));
  // Growth is reported as flags, not amounts: two more framing errors still give a single
  // CE_FRAME.
  m_tty.With([](FakeTty& f) {
    f.counts.frame += 2;
    f.counts.overrun += 1;
    f.counts.brk += 1;
  });
  ASSERT_TRUE(ClearCommError(port.Get(), &errors, &stat));
  EXPECT_EQ(errors, CE_FRAME | CE_OVERRUN | CE_BREAK);
  EXPECT_TRUE(wait.Signalled());
  EXPECT_EQ(mask, EV_ERR);
  // The counters have not moved since the last call, so nothing is reported twice.
  ASSERT_TRUE(ClearCommError(port.Get(), &errors, &stat));
  EXPECT_EQ(errors, 0u);
  m_tty.With([](FakeTty& f) {
    f.counts.parity += 1;
    // buf_overrun becomes CE_RXOVER, while overrun above became CE_OVERRUN; the two must not be
    // merged.
    f.counts.buf_overrun += 1;
  });
  ASSERT_TRUE(ClearCommError(port.Get(), &errors, &stat));
  EXPECT_EQ(errors, CE_RXPARITY | CE_RXOVER);
}

// A device that vanishes (EIO on read, or a hang-up) is a pulled cable:
// no modem lines, the read waits, writes go nowhere, line calls succeed; its
// path is opened again, with backoff while it is missing (ENODEV), and the
// port's settings and lines are applied to it before data flows again.
TEST_F(TtyPort, AVanishedDeviceIsAPulledCableUntilItsPathOpensAgain) {
  struct Case {
    const char* name;
    bool hang_up;  // else EIO on read
  };
  for (const Case& c : {Case{"EIO", false}, Case{"hang-up", true}}) {
    SCOPED_TRACE(c.name);
    // Both rounds share one FakeTty, so the previous round's values are reset. The lines start
    // high so that losing the device is a visible CTS change.
    m_tty.With([](FakeTty& f) {
      f.modem_bits = TIOCM_CTS | TIOCM_DSR | TIOCM_CD;
      f.read_errno = 0;
      f.open_errno = 0;
      f.opens = 0;
    });
    Handle port(OpenPort("COM1"));
    ASSERT_TRUE(port.Valid());
    DCB dcb{};
    dcb.DCBlength = sizeof dcb;
    ASSERT_TRUE(BuildCommDCBA("baud=19200 parity=N data=8 stop=1 dtr=on", &dcb));
    ASSERT_TRUE(SetCommState(port.Get(), &dcb));
    ASSERT_TRUE(SetCommMask(port.Get(), EV_CTS));
    AsyncRecord read;
    char buffer[6];
    DWORD got = 0;
    // This read is left pending across the whole outage and is completed only by the bytes sent
    // after the reopen.
    ASSERT_FALSE(ReadFile(port.Get(), buffer, 6, &got, &read.overlapped));
    ASSERT_EQ(GetLastError(), ERROR_IO_PENDING);
    AsyncRecord wait;
    DWORD mask = 0;
    ASSERT_FALSE(WaitCommEvent(port.Get(), &mask, &wait.overlapped));

    m_tty.With([&](FakeTty& f) {
      // Changed under one lock, so the port cannot see the device gone while open would still
      // succeed. Settings and outputs are wiped as on a new device, so the checks after the reopen
      // pass only if the port applies them again.
      f.open_errno = ENODEV;  // not back yet
      f.settings = {};
      f.outputs = 0;
      if (c.hang_up) {
        ::close(f.device_fd);
        // Marked as closed so that neither the next Open nor TearDown closes the same number
        // again.
        f.device_fd = -1;
      } else {
        f.read_errno = EIO;
      }
    });
    if (!c.hang_up) DeviceSends("x");  // wakes the port's poll; its read then fails
    ASSERT_EQ(WaitForSingleObject(wait.event.Get(), 5000), WAIT_OBJECT_0);
    EXPECT_EQ(mask, EV_CTS);
    DWORD status = 0xFF;
    ASSERT_TRUE(GetCommModemStatus(port.Get(), &status));
    // The fake still holds CTS, DSR and CD high, so the zero comes from the port's own view of a
    // missing device. Starting from 0xFF shows that the call wrote it.
    EXPECT_EQ(status, 0u);
    char note[128] = {};
    ASSERT_TRUE(TakeCommNote(port.Get(), note, sizeof note));
    EXPECT_STREQ(note, "/dev/fake-tty has gone away");
    // A note is handed out once; the second request finds none.
    EXPECT_FALSE(TakeCommNote(port.Get(), note, sizeof note));
    EXPECT_EQ(GetLastError(), ERROR_NO_MORE_ITEMS);
    EXPECT_EQ(WaitForSingleObject(read.event.Get(), 0), WAIT_TIMEOUT);
    // The request succeeds with no device present and must be remembered: RTS is expected on the
    // reopened device, next to the DTR that dtr=on asked for.
    EXPECT_TRUE(EscapeCommFunction(port.Get(), SETRTS));
    AsyncRecord write;
    DWORD written = 0;
    if (!WriteFile(port.Get(), "lost", 4, &written, &write.overlapped)) {
    ASSERT_EQ(GetLastError(), ERROR_IO_PENDING);
  }
    ASSERT_TRUE(GetOverlappedResult(port.Get(), &write.overlapped, &written, TRUE));
    EXPECT_EQ(written, 4u);

    // Missing for a few tries, then back.
    {
      std::unique_lock<std::mutex> lock(m_tty.mutex);
      // The first open of this round counts as 1, so 3 means at least two failed retries. The wait
      // releases the mutex, which Open needs in order to count.
      ASSERT_TRUE(m_tty.opened.wait_for(lock, std::chrono::seconds(10), [&] { return m_tty.opens >= 3; }));
      m_tty.open_errno = 0;
      // Cleared under the same lock as open_errno; otherwise the new device could open and fail
      // its first read again.
      m_tty.read_errno = 0;
    }
    // The second CTS event is the line coming back: the port reported it low during the outage,
    // and modem_bits was high throughout.
    ASSERT_FALSE(WaitCommEvent(port.Get(), &mask, &wait.overlapped));
    ASSERT_EQ(WaitForSingleObject(wait.event.Get(), 10000), WAIT_OBJECT_0);
    EXPECT_EQ(mask, EV_CTS);
    ASSERT_TRUE(TakeCommNote(port.Get(), note, sizeof note));
    EXPECT_STREQ(note, "/dev/fake-tty reopened");
    m_tty.With([](FakeTty& f) {
      EXPECT_EQ(cfgetospeed(&f.settings), B19200);
      EXPECT_EQ(f.outputs, TIOCM_DTR | TIOCM_RTS);
    });
    // Goes to the new pair. In the EIO round the "x" stayed in the old one, so the read receives
    // exactly these six bytes.
    DeviceSends("abcdef");
    ASSERT_TRUE(GetOverlappedResult(port.Get(), &read.overlapped, &got, TRUE));
    EXPECT_EQ(std::string(buffer, got), "abcdef");
  }
}

// Errors that are no vanished device stay what they are: every call fails.
TEST_F(TtyPort, AnUnexpectedReadErrorEndsThePendingReadAndEveryLaterCall) {
  Handle port(OpenPort("COM1"));
  ASSERT_TRUE(port.Valid());
  AsyncRecord read;
  char buffer[6];
  DWORD got = 0;
  ASSERT_FALSE(ReadFile(port.Get(), buffer, 6, &got, &read.overlapped));
  ASSERT_EQ(GetLastError(), ERROR_IO_PENDING);
  // The error is set before the byte is sent, because the byte wakes the port and its next read
  // has to fail.
  m_tty.With([](FakeTty& f) { f.read_errno = EINVAL; });
  DeviceSends("x");
  EXPECT_FALSE(GetOverlappedResult(port.Get(), &read.overlapped, &got, TRUE));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  EXPECT_FALSE(ReadFile(port.Get(), buffer, 6, &got, &read.overlapped));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  // The fake breaks reads only, so a failing write shows that the port keeps the error and applies
  // it to later calls.
  EXPECT_FALSE(WriteFile(port.Get(), buffer, 6, &got, &read.overlapped));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

// Line changes reported by TIOCMIWAIT complete a comm-event wait with no
// call from the host; closing the port ends the blocked ioctl with a signal.
TEST_F(TtyPort, ModemWaitReportsChangesAndCloseEndsIt) {
  int pipe_fds[2];
  ASSERT_EQ(::pipe2(pipe_fds, O_CLOEXEC), 0);
  // Set before the port opens, so that its first Miwait call already finds the pipe and blocks.
  m_tty.With([&](FakeTty& f) { f.miwait_pipe = pipe_fds[0]; });
  {
    // The inner block closes the port while the pipe is still open, so the blocked call can be
    // ended only by the port, not by end of file.
    Handle port(OpenPort("COM1"));
    ASSERT_TRUE(port.Valid());
    ASSERT_TRUE(SetCommMask(port.Get(), EV_CTS | EV_RLSD));
    AsyncRecord wait;
    DWORD mask = 0;
    ASSERT_FALSE(WaitCommEvent(port.Get(), &mask, &wait.overlapped));
    // The lines change before the byte is written, since the byte releases the ioctl and the port
    // may read the lines at once.
    m_tty.With([](FakeTty& f) { f.modem_bits = TIOCM_CTS | TIOCM_CD; });
    ASSERT_EQ(::write(pipe_fds[1], "c", 1), 1);
    ASSERT_EQ(WaitForSingleObject(wait.event.Get(), 5000), WAIT_OBJECT_0);
    EXPECT_EQ(mask, EV_CTS | EV_RLSD);
    // Close only once the waiter is back in the ioctl.
    std::unique_lock<std::mutex> lock(m_tty.mutex);
    // The lock is declared after the port and so is released before the port closes; the fake
    // calls need the mutex.
    ASSERT_TRUE(m_tty.miwait_called.wait_for(lock, std::chrono::seconds(5), [&] { return m_tty.miwait_calls >= 2; }));
  }
  // Reaching here means the close ended the blocked ioctl.
  ::close(pipe_fds[0]);
  ::close(pipe_fds[1]);
}

// Against a real serial port, when the environment names one.
TEST(TtyHardware, OpensConfiguresAndReadsModemLines) {
  // This test does not use the fixture, so no fake table is installed and the calls reach the real
  // device.
  const char* path = std::getenv("RECVDEV_TEST_TTY");
  if (path == nullptr) GTEST_SKIP() << "set RECVDEV_TEST_TTY to a serial device (e.g. /dev/ttyUSB0) to run this";
  ScratchRegistry registry;
  registry.Map("COM1", path);
  Handle port(OpenPort("COM1"));
  ASSERT_TRUE(port.Valid()) << GetLastError();
  SetFormat(port.Get(), "baud=19200 parity=N data=8 stop=1", true);
  ASSERT_TRUE(EscapeCommFunction(port.Get(), SETDTR));
  DWORD status = 0;
  // Only success is checked, as the state of the lines depends on what is plugged in.
  ASSERT_TRUE(GetCommModemStatus(port.Get(), &status));
  ASSERT_TRUE(EscapeCommFunction(port.Get(), CLRDTR));
  // The first handle is still open, so this one must be refused.
  Handle second(OpenPort("COM1"));
  EXPECT_FALSE(second.Valid());
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
}

}  // namespace
}  // namespace comm_test
