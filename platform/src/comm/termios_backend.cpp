// The tty backend: a local serial device through termios, modem-line ioctls and the driver's error counters.
#include "base/errno_map.h"
#include "comm/backends.h"
#include "comm/comm_port.h"
#include "comm/termios_ops.h"
#include "sync/fd_wait.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <mutex>
#include <thread>

namespace winplat {

namespace {

// How long the port waits before it looks for a device that has gone
// away again: doubling from the first to the last, never a busy loop.
constexpr auto kFirstRetry = std::chrono::milliseconds(250);
constexpr auto kLastRetry = std::chrono::seconds(5);

// The errors of a device that is no longer there (a USB adapter pulled, a
// hang-up), as opposed to a fault of ours.
bool DeviceGone(int err) { return err == EIO || err == ENODEV || err == ENXIO; }

// The signal that ends a TIOCMIWAIT when the port closes; its handler does
// nothing, the interrupted ioctl returns EINTR.
int WakeSignal() { return SIGRTMIN + 7; }

void InstallWakeHandler() {
  static std::once_flag once;
  // Signal handlers belong to the whole process, so one installation serves all backends.
  std::call_once(once, [] {
    struct sigaction action {};
    action.sa_handler = [](int) {};
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;  // no SA_RESTART: the ioctl must return
    sigaction(WakeSignal(), &action, nullptr);
  });
}

// B0 marks a rate without a constant here. It must not reach the driver, where it means hang up;
// ApplySettings turns it into an error, for example for 14400.
speed_t SpeedOf(DWORD baud) {
  switch (baud) {
    case 50: return B50;
    case 75: return B75;
    case 110: return B110;
    case 134: return B134;
    case 150: return B150;
    case 200: return B200;
    case 300: return B300;
    case 600: return B600;
    case 1200: return B1200;
    case 1800: return B1800;
    case 2400: return B2400;
    case 4800: return B4800;
    case 9600: return B9600;
    case 19200: return B19200;
    case 38400: return B38400;
    case 57600: return B57600;
    case 115200: return B115200;
    case 230400: return B230400;
    case 460800: return B460800;
    case 921600: return B921600;
    default: return B0;
  }
}

// A path that exists but is no terminal gives ENOTTY and is reported like a missing port. A device
// that is held or forbidden gives access denied.
DWORD OpenErrorOf(int err) {
  switch (err) {
    case ENOENT:
    case ENODEV:
    case ENXIO:
    case ENOTTY: return ERROR_FILE_NOT_FOUND;
    case EBUSY:
    case EACCES:
    case EPERM: return ERROR_ACCESS_DENIED;
    default: return ErrorFromErrno(err);
  }
}

class TermiosBackend final : public CommBackend {
 public:
  explicit TermiosBackend(std::string path) : m_path(std::move(path)), m_ops(TtyOps()), m_retry(kFirstRetry) {}

  ~TermiosBackend() override {
    // Must come before the close: the thread uses m_fd in its ioctls, and a closed number could
    // soon belong to another file.
    StopModemWaiter();
    if (m_fd >= 0) m_ops.close(m_fd);
    if (m_wake_fd >= 0) ::close(m_wake_fd);
  }

  DWORD Attach(CommPort& port) override {
    m_port = &port;
    m_wake_fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (m_wake_fd < 0) return ErrorFromErrno(errno);
    int fd = -1;
    if (const int err = OpenDevice(fd); err != 0) return OpenErrorOf(err);
    {
      std::lock_guard<std::mutex> guard(m_fd_mutex);
      m_fd = fd;
    }
    if (DWORD error = Refresh(); error != 0) return error;
    StartModemWaiter();
    return 0;
  }

  DWORD ApplySettings(const PortSettings& settings) override {
    std::lock_guard<std::mutex> guard(m_fd_mutex);
    if (m_fd < 0) return SpeedOf(settings.format.baud_rate) == B0 ? ERROR_INVALID_PARAMETER : 0;
    return Checked(ApplySettingsTo(m_fd, settings));
  }

  DWORD SetLines(DWORD lines) override {
    std::lock_guard<std::mutex> guard(m_fd_mutex);
    if (m_fd < 0) return 0;
    return Checked(SetLinesOn(m_fd, lines));
  }

  DWORD Purge(DWORD flags) override {
    std::lock_guard<std::mutex> guard(m_fd_mutex);
    if (m_fd < 0) return 0;
    int err = 0;
    if ((flags & (PURGE_RXCLEAR | PURGE_RXABORT)) && m_ops.tcflush(m_fd, TCIFLUSH) != 0) err = errno;
    if (err == 0 && (flags & (PURGE_TXCLEAR | PURGE_TXABORT)) && m_ops.tcflush(m_fd, TCOFLUSH) != 0) err = errno;
    return Checked(err);
  }

  // Modem lines by TIOCMGET; line errors from the growth of the driver's
  // counters since the last look. A device that has gone shows no lines.
  DWORD Refresh() override {
    std::lock_guard<std::mutex> guard(m_fd_mutex);
    if (m_fd < 0) return 0;
    int bits = 0;
    if (m_ops.ioctl_int(m_fd, TIOCMGET, &bits) != 0) {
      // A pseudo-terminal has no modem lines; that is not a failure.
      if (errno != ENOTTY && errno != EINVAL) return Checked(errno);
      bits = 0;
    }
    DWORD status = 0;
    if (bits & TIOCM_CTS) status |= MS_CTS_ON;
    if (bits & TIOCM_DSR) status |= MS_DSR_ON;
    if (bits & TIOCM_RNG) status |= MS_RING_ON;
    if (bits & TIOCM_CD) status |= MS_RLSD_ON;
    DWORD errors = 0;
    if (m_have_counters) {
      struct serial_icounter_struct counts {};
      if (m_ops.ioctl_icount(m_fd, &counts) == 0) {
        if (counts.frame != m_counts.frame) errors |= CE_FRAME;
        if (counts.parity != m_counts.parity) errors |= CE_RXPARITY;
        if (counts.overrun != m_counts.overrun) errors |= CE_OVERRUN;
        if (counts.brk != m_counts.brk) errors |= CE_BREAK;
        if (counts.buf_overrun != m_counts.buf_overrun) errors |= CE_RXOVER;
        m_counts = counts;
      } else if (errno == EIO) {
        return Checked(errno);
      }
    }
    DispatcherLock lock = LockDispatcher();
    m_port->SetModemStatusLocked(status);
    m_port->AddErrorsLocked(errors);
    return 0;
  }

  void Serve(ClockPoint deadline) override {
    bool want_write = false;
    bool failed = false;
    {
      DispatcherLock lock = LockDispatcher();
      want_write = !m_port->PeekTxLocked().empty();
      failed = m_failed;
    }
    if (!failed && m_lost.load()) GoneAway();
    if (!failed && m_fd < 0) {
      ServeGone(deadline);
      return;
    }
    // TIOCMIWAIT can miss a change made between two of its calls: look
    // again at least once a second.
    const ClockPoint bounded = std::min(deadline, DeadlineAfter(std::chrono::seconds(1)));
    pollfd fds[2] = {{m_wake_fd, POLLIN, 0}, {m_fd, static_cast<short>(POLLIN | (want_write ? POLLOUT : 0)), 0}};
    const std::size_t count = failed ? 1 : 2;
    const FdWaitStatus status = WaitForFds(std::span<pollfd>(fds, count), bounded);
    if (status == FdWaitStatus::Failed && errno != EINTR) {
      Fail(ErrorFromErrno(errno));
      return;
    }
    DrainWake();
    if (failed) return;
    if (fds[1].revents & (POLLIN | POLLHUP | POLLERR)) ReadAvailable((fds[1].revents & POLLHUP) != 0);
    if (m_lost.load()) return;
    WritePending();
    if (m_lost.load()) return;
    if (DWORD error = Refresh(); error != 0) Fail(error);
  }

  void WakeLocked() override { Wake(); }

  void Shutdown() override {
    {
      std::lock_guard<std::mutex> guard(m_waiter_mutex);
      m_shut_down = true;
    }
    StopModemWaiter();
  }

  bool RealTimeOnly() const override { return true; }

 private:
  void Wake() {
    const std::uint64_t one = 1;
    [[maybe_unused]] ssize_t ignored = ::write(m_wake_fd, &one, sizeof(one));
  }

  void DrainWake() {
    std::uint64_t drained = 0;
    while (::read(m_wake_fd, &drained, sizeof(drained)) > 0) {
    }
  }

  // Opens, claims and takes the counters of the device: 0 or the errno
  // (the descriptor then closed).
  int OpenDevice(int& fd) {
    fd = m_ops.open(m_path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return errno;
    int err = 0;
    struct termios settings {};
    // Other processes of any user but root are kept out while we hold it.
    if (m_ops.ioctl_int(fd, TIOCEXCL, nullptr) != 0) {
      err = errno;
    } else if (m_ops.tcgetattr(fd, &settings) != 0) {
      err = errno;
    }
    if (err != 0) {
      m_ops.close(fd);
      fd = -1;
      return err;
    }
    struct serial_icounter_struct counts {};
    m_have_counters = m_ops.ioctl_icount(fd, &counts) == 0;
    m_counts = counts;
    return 0;
  }

  // 0, or the error for the caller; a device that has gone is left to the
  // service thread and is no error of the call.
  DWORD Checked(int err) {
    if (err == 0) return 0;
    if (DeviceGone(err)) {
      Lost();
      return 0;
    }
    return ErrorFromErrno(err);
  }

  // Any thread: the device has gone; the service thread closes it.
  void Lost() {
    m_lost.store(true);
    Wake();
  }

  // Service thread: the port shows a pulled cable (every modem line off, no
  // data) while the device is looked for again.
  void GoneAway() {
    m_lost.store(false);
    StopModemWaiter();
    {
      std::lock_guard<std::mutex> guard(m_fd_mutex);
      if (m_fd < 0) return;
      m_ops.close(m_fd);
      m_fd = -1;
    }
    m_retry = kFirstRetry;
    m_next_try = DeadlineAfter(m_retry);
    DispatcherLock lock = LockDispatcher();
    m_port->SetModemStatusLocked(0);
    m_port->AddNoteLocked(m_path + " has gone away");
  }

  void ServeGone(ClockPoint deadline) {
    // A write with nowhere to go: its bytes are lost, as on a line without
    // a far end (with CTS flow the write waits for CTS instead).
    {
      DispatcherLock lock = LockDispatcher();
      const std::size_t pending = m_port->PeekTxLocked().size();
      if (pending != 0) m_port->CommitTxLocked(pending);
    }
    pollfd wake{m_wake_fd, POLLIN, 0};
    const FdWaitStatus status = WaitForFds(std::span<pollfd>(&wake, 1), std::min(deadline, m_next_try));
    DrainWake();
    if (status == FdWaitStatus::Failed && errno != EINTR) {
      Fail(ErrorFromErrno(errno));
      return;
    }
    if (ClockNow() < m_next_try) return;
    if (!Reopen()) {
      m_retry = std::min<std::chrono::milliseconds>(m_retry * 2, kLastRetry);
      m_next_try = DeadlineAfter(m_retry);
    }
  }

  // The same device path again, with the port's settings and lines, so the
  // port's user needs to do nothing.
  bool Reopen() {
    int fd = -1;
    if (OpenDevice(fd) != 0) return false;
    PortSettings settings;
    DWORD lines = 0;
    {
      DispatcherLock lock = LockDispatcher();
      settings = m_port->SettingsLocked();
      lines = m_port->LinesLocked();
    }
    m_break = false;
    int err = ApplySettingsTo(fd, settings);
    if (err == 0) err = SetLinesOn(fd, lines);
    if (err != 0) {
      m_ops.close(fd);
      return false;
    }
    {
      std::lock_guard<std::mutex> guard(m_fd_mutex);
      m_fd = fd;
    }
    {
      DispatcherLock lock = LockDispatcher();
      m_port->AddNoteLocked(m_path + " reopened");
    }
    Refresh();
    StartModemWaiter();
    return true;
  }

  // 0 or the errno.
  int ApplySettingsTo(int fd, const PortSettings& settings) {
    const speed_t speed = SpeedOf(settings.format.baud_rate);
    if (speed == B0) return EINVAL;
    struct termios t {};
    if (m_ops.tcgetattr(fd, &t) != 0) return errno;
    cfmakeraw(&t);
    // CRTSCTS would let the driver move RTS behind the caller's back; CTS
    // flow is done by the port above. CLOCAL: no carrier games on open/read.
    t.c_cflag &= ~(CRTSCTS | CSIZE | PARENB | PARODD | CMSPAR | CSTOPB | HUPCL);
    t.c_cflag |= CLOCAL | CREAD;
    switch (settings.format.data_bits) {
      case 5: t.c_cflag |= CS5; break;
      case 6: t.c_cflag |= CS6; break;
      case 7: t.c_cflag |= CS7; break;
      default: t.c_cflag |= CS8; break;
    }
    switch (settings.format.parity) {
      case ODDPARITY: t.c_cflag |= PARENB | PARODD; break;
      case EVENPARITY: t.c_cflag |= PARENB; break;
      case MARKPARITY: t.c_cflag |= PARENB | PARODD | CMSPAR; break;
      case SPACEPARITY: t.c_cflag |= PARENB | CMSPAR; break;
      default: break;
    }
    if (settings.format.parity != NOPARITY) t.c_iflag |= INPCK;
    if (settings.format.stop_bits != ONESTOPBIT) t.c_cflag |= CSTOPB;
    t.c_cc[VMIN] = 0;
    t.c_cc[VTIME] = 0;
    cfsetispeed(&t, speed);
    cfsetospeed(&t, speed);
    if (m_ops.tcsetattr(fd, TCSANOW, &t) != 0) return errno;
    return 0;
  }

  // 0 or the errno.
  int SetLinesOn(int fd, DWORD lines) {
    int raise = 0;
    int lower = 0;
    ((lines & kLoopbackDtr) ? raise : lower) |= TIOCM_DTR;
    ((lines & kLoopbackRts) ? raise : lower) |= TIOCM_RTS;
    if (raise != 0 && m_ops.ioctl_int(fd, TIOCMBIS, &raise) != 0) return errno;
    if (lower != 0 && m_ops.ioctl_int(fd, TIOCMBIC, &lower) != 0) return errno;
    const bool brk = (lines & kLoopbackBreak) != 0;
    if (brk != m_break) {
      if (m_ops.ioctl_int(fd, brk ? TIOCSBRK : TIOCCBRK, nullptr) != 0) return errno;
      m_break = brk;
    }
    return 0;
  }

  void Fail(DWORD error) {
    DispatcherLock lock = LockDispatcher();
    // From the next round on Serve leaves the device alone and waits on the wake descriptor.
    m_failed = true;
    m_port->FailLocked(error);
  }

  void ReadAvailable(bool hung_up) {
    BYTE buffer[4096];
    for (;;) {
      const ssize_t n = m_ops.read(m_fd, buffer, sizeof(buffer));
      if (n > 0) {
        DispatcherLock lock = LockDispatcher();
        m_port->ReceiveLocked(std::span<const BYTE>(buffer, static_cast<std::size_t>(n)));
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      // A hang-up with nothing more to read, or EIO: the device has gone
      // (a USB adapter pulled).
      if ((n == 0 && hung_up) || (n < 0 && DeviceGone(errno))) {
        Lost();
      } else if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
        Fail(ErrorFromErrno(errno));
      }
      return;
    }
  }

  void WritePending() {
    for (;;) {
      BYTE buffer[4096];
      std::size_t count = 0;
      {
        DispatcherLock lock = LockDispatcher();
        std::span<const BYTE> pending = m_port->PeekTxLocked();
        count = std::min(pending.size(), sizeof(buffer));
        std::copy_n(pending.begin(), count, buffer);
      }
      if (count == 0) return;
      const ssize_t n = m_ops.write(m_fd, buffer, count);
      if (n > 0) {
        DispatcherLock lock = LockDispatcher();
        m_port->CommitTxLocked(static_cast<std::size_t>(n));
        if (static_cast<std::size_t>(n) < count) return;
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && DeviceGone(errno)) {
        Lost();
      } else if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
        Fail(ErrorFromErrno(errno));
      }
      return;
    }
  }

  void StartModemWaiter() {
    std::lock_guard<std::mutex> guard(m_waiter_mutex);
    if (m_shut_down || m_waiter.joinable()) return;
    InstallWakeHandler();
    m_stopping.store(false);
    m_waiter_done.store(false);
    const int fd = m_fd;
    m_waiter = std::thread([this, fd] {
      while (!m_stopping.load()) {
        const int r = m_ops.ioctl_miwait(fd, TIOCM_CTS | TIOCM_DSR | TIOCM_CD | TIOCM_RNG);
        if (m_stopping.load()) break;
        if (r != 0 && DeviceGone(errno)) {
          Lost();
          break;
        }
        if (r != 0 && errno != EINTR) break;  // not offered by this driver: the 1 s look remains
        if (Refresh() != 0) break;
      }
      m_waiter_done.store(true);
    });
  }

  void StopModemWaiter() {
    std::lock_guard<std::mutex> guard(m_waiter_mutex);
    if (!m_waiter.joinable()) return;
    m_stopping.store(true);
    // The signal may come just before the ioctl starts; repeat it until the
    // thread has seen the flag.
    while (!m_waiter_done.load()) {
      pthread_kill(m_waiter.native_handle(), WakeSignal());
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    m_waiter.join();
  }

  const std::string m_path;
  const TermiosOps m_ops;
  CommPort* m_port = nullptr;
  // Changed by the service thread with m_fd_mutex held; the control calls
  // and the modem waiter use it under the mutex. -1 while the device is gone.
  int m_fd = -1;
  std::mutex m_fd_mutex;
  int m_wake_fd = -1;
  bool m_break = false;          // m_fd_mutex, or the service thread while gone
  bool m_have_counters = false;
  struct serial_icounter_struct m_counts {};  // m_fd_mutex
  bool m_failed = false;  // dispatcher lock
  std::atomic<bool> m_lost{false};
  // Reopening, service thread only.
  std::chrono::milliseconds m_retry;
  ClockPoint m_next_try = kNever;
  std::mutex m_waiter_mutex;     // starting and stopping the waiter
  bool m_shut_down = false;      // m_waiter_mutex
  std::thread m_waiter;
  std::atomic<bool> m_stopping{false};
  std::atomic<bool> m_waiter_done{false};
};

}  // namespace

// The device is not opened until Attach, which can report an error.
std::unique_ptr<CommBackend> MakeTermiosBackend(const std::string& path) {
  return std::make_unique<TermiosBackend>(path);
}

}  // namespace winplat
