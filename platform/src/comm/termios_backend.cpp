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

// Drives a local tty through a replaceable table of system calls. Attach opens the device, takes a
// first look at its lines and starts a waiter thread; from then on Serve moves data between the
// descriptor and the CommPort, while Serve and the waiter both call Refresh to report modem lines
// and new line errors. The dispatcher lock guards the port and the failure flag, and a separate
// mutex guards the error counters. The waiter has to be stopped before the descriptor is closed,
// which the destructor sees to.
int SysOpen(const char* path, int flags) { return ::open(path, flags); }
// A null arg selects the form without an argument, as used for TIOCEXCL, TIOCSBRK and TIOCCBRK.
int SysIoctlInt(int fd, unsigned long request, int* arg) { return arg ? ::ioctl(fd, request, arg) : ::ioctl(fd, request); }
int SysIoctlIcount(int fd, struct serial_icounter_struct* counts) { return ::ioctl(fd, TIOCGICOUNT, counts); }
int SysIoctlMiwait(int fd, int mask) { return ::ioctl(fd, TIOCMIWAIT, mask); }

const TermiosOps kSystemOps = {&SysOpen, &::close, &::read, &::write, &::tcgetattr, &::tcsetattr, &::tcflush,
                               &SysIoctlInt, &SysIoctlIcount, &SysIoctlMiwait};

// The table new backends copy. It can be changed through TtyOps, while kSystemOps keeps the real
// calls.
TermiosOps g_ops = kSystemOps;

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
  // Takes its own copy of the table, so later changes through TtyOps do not affect this backend.
  explicit TermiosBackend(std::string path) : m_path(std::move(path)), m_ops(g_ops) {}

  ~TermiosBackend() override {
    // Must come before the close: the thread uses m_fd in its ioctls, and a closed number could
    // soon belong to another file.
    StopModemWaiter();
    if (m_fd >= 0) m_ops.close(m_fd);
    if (m_wake_fd >= 0) ::close(m_wake_fd);
  }

  DWORD Attach(CommPort& port) override {
    m_port = &port;
    // O_NONBLOCK keeps the open from waiting for a carrier and later reads and writes from
    // blocking. O_NOCTTY keeps the device from becoming the controlling terminal.
    m_fd = m_ops.open(m_path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (m_fd < 0) return OpenErrorOf(errno);
    // Other processes of any user but root are kept out while we hold it.
    if (m_ops.ioctl_int(m_fd, TIOCEXCL, nullptr) != 0) return OpenErrorOf(errno);
    struct termios settings {};
    // The settings read here are not used; the call checks that termios works on this device.
    if (m_ops.tcgetattr(m_fd, &settings) != 0) return OpenErrorOf(errno);
    m_wake_fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (m_wake_fd < 0) return ErrorFromErrno(errno);
    struct serial_icounter_struct counts {};
    // A driver without counters is accepted; Refresh then reports no line errors.
    m_have_counters = m_ops.ioctl_icount(m_fd, &counts) == 0;
    // The starting point for comparison, so errors counted before this open are not reported.
    m_counts = counts;
    if (DWORD error = Refresh(); error != 0) return error;
    // Last, because the thread uses the descriptor, the port and the counters set up above.
    StartModemWaiter();
    return 0;
  }

  DWORD ApplySettings(const PortSettings& settings) override {
    const speed_t speed = SpeedOf(settings.format.baud_rate);
    // Checked before the device is touched, so an unsupported rate leaves the settings as they
    // were.
    if (speed == B0) return ERROR_INVALID_PARAMETER;
    struct termios t {};
    if (m_ops.tcgetattr(m_fd, &t) != 0) return ErrorFromErrno(errno);
    // Starts from the current settings and switches off line editing, echo and character
    // translation, so that bytes pass unchanged.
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
      // CMSPAR makes the parity bit constant: with PARODD it is always 1 (mark), without it always
      // 0 (space).
      case MARKPARITY: t.c_cflag |= PARENB | PARODD | CMSPAR; break;
      case SPACEPARITY: t.c_cflag |= PARENB | CMSPAR; break;
      default: break;
    }
    if (settings.format.parity != NOPARITY) t.c_iflag |= INPCK;
    // termios has just one flag for more than one stop bit, so 1.5 and 2 are set alike.
    if (settings.format.stop_bits != ONESTOPBIT) t.c_cflag |= CSTOPB;
    // With both at 0 a read returns at once, possibly with 0 bytes; ReadAvailable takes that as
    // the end of the input and not as a failure.
    t.c_cc[VMIN] = 0;
    t.c_cc[VTIME] = 0;
    cfsetispeed(&t, speed);
    cfsetospeed(&t, speed);
    if (m_ops.tcsetattr(m_fd, TCSANOW, &t) != 0) return ErrorFromErrno(errno);
    return 0;
  }

  // DTR and RTS each land in one of two masks: with only DTR requested, raise holds TIOCM_DTR and
  // lower holds TIOCM_RTS. Both are written on every call, while break is switched only on a
  // change.
  DWORD SetLines(DWORD lines) override {
    int raise = 0;
    int lower = 0;
    ((lines & kLoopbackDtr) ? raise : lower) |= TIOCM_DTR;
    ((lines & kLoopbackRts) ? raise : lower) |= TIOCM_RTS;
    if (raise != 0 && m_ops.ioctl_int(m_fd, TIOCMBIS, &raise) != 0) return ErrorFromErrno(errno);
    if (lower != 0 && m_ops.ioctl_int(m_fd, TIOCMBIC, &lower) != 0) return ErrorFromErrno(errno);
    const bool brk = (lines & kLoopbackBreak) != 0;
    if (brk != m_break) {
      if (m_ops.ioctl_int(m_fd, brk ? TIOCSBRK : TIOCCBRK, nullptr) != 0) return ErrorFromErrno(errno);
      // Recorded after the ioctl has succeeded, so a failed switch is tried again on the next
      // call.
      m_break = brk;
    }
    return 0;
  }

  DWORD Purge(DWORD flags) override {
    // TCIFLUSH drops input received but not read, TCOFLUSH output written but not yet sent. These
    // are the driver's queues, not the port's.
    if ((flags & (PURGE_RXCLEAR | PURGE_RXABORT)) && m_ops.tcflush(m_fd, TCIFLUSH) != 0) return ErrorFromErrno(errno);
    if ((flags & (PURGE_TXCLEAR | PURGE_TXABORT)) && m_ops.tcflush(m_fd, TCOFLUSH) != 0) return ErrorFromErrno(errno);
    return 0;
  }

  // Modem lines by TIOCMGET; line errors from the growth of the driver's
  // counters since the last look.
  DWORD Refresh() override {
    // Serve and the waiter thread may get here together; without the mutex both could compare
    // against the same old counts and report one error twice.
    std::lock_guard<std::mutex> guard(m_refresh_mutex);
    int bits = 0;
    if (m_ops.ioctl_int(m_fd, TIOCMGET, &bits) != 0) {
      // A pseudo-terminal has no modem lines; that is not a failure.
      if (errno != ENOTTY && errno != EINVAL) return ErrorFromErrno(errno);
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
        // Tests for a difference, not for growth, so a counter that wraps round still shows. The
        // amount is lost: going from 3 to 5 sets CE_FRAME once.
        if (counts.frame != m_counts.frame) errors |= CE_FRAME;
        if (counts.parity != m_counts.parity) errors |= CE_RXPARITY;
        if (counts.overrun != m_counts.overrun) errors |= CE_OVERRUN;
        if (counts.brk != m_counts.brk) errors |= CE_BREAK;
        if (counts.buf_overrun != m_counts.buf_overrun) errors |= CE_RXOVER;
        m_counts = counts;
      } else if (errno == EIO) {
        // EIO is treated as a failure of the device. Other errors skip the line errors for this
        // round and still report the modem lines.
        return ErrorFromErrno(errno);
      }
    }
    // Taken after the ioctls, so the dispatcher is not held up by the driver.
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
    // TIOCMIWAIT can miss a change made between two of its calls: look
    // again at least once a second.
    const ClockPoint bounded = std::min(deadline, DeadlineAfter(std::chrono::seconds(1)));
    // As long as nothing is pending, POLLOUT is left out, because a writable tty would end the
    // wait at once. After a failure count leaves out the device, whose constant hangup would make
    // the loop spin.
    pollfd fds[2] = {{m_wake_fd, POLLIN, 0}, {m_fd, static_cast<short>(POLLIN | (want_write ? POLLOUT : 0)), 0}};
    const std::size_t count = failed ? 1 : 2;
    const FdWaitStatus status = WaitForFds(std::span<pollfd>(fds, count), bounded);
    // errno is looked at before the drain below overwrites it. After a timeout or EINTR the round
    // goes on, so that Refresh still gets its regular look.
    if (status == FdWaitStatus::Failed && errno != EINTR) {
      Fail(ErrorFromErrno(errno));
      return;
    }
    std::uint64_t drained = 0;
    // Resets the eventfd, which would otherwise stay readable and end the next wait at once. The
    // descriptor is non-blocking, so the loop stops when it is empty.
    while (::read(m_wake_fd, &drained, sizeof(drained)) > 0) {
    }
    if (failed) return;
    if (fds[1].revents & (POLLIN | POLLHUP | POLLERR)) ReadAvailable();
    // Tried without checking POLLOUT, as output may have been queued during the wait; a full
    // driver just gives EAGAIN.
    WritePending();
    if (DWORD error = Refresh(); error != 0) Fail(error);
  }

  void WakeLocked() override {
    const std::uint64_t one = 1;
    [[maybe_unused]] ssize_t ignored = ::write(m_wake_fd, &one, sizeof(one));
  }

  // May be followed by the destructor, which stops the waiter again: the second call finds no
  // joinable thread and returns.
  void Shutdown() override { StopModemWaiter(); }

  bool RealTimeOnly() const override { return true; }

 private:
  void Fail(DWORD error) {
    DispatcherLock lock = LockDispatcher();
    // From the next round on Serve leaves the device alone and waits on the wake descriptor.
    m_failed = true;
    m_port->FailLocked(error);
  }

  void ReadAvailable() {
    BYTE buffer[4096];
    for (;;) {
      const ssize_t n = m_ops.read(m_fd, buffer, sizeof(buffer));
      if (n > 0) {
        DispatcherLock lock = LockDispatcher();
        // The lock is taken per chunk and not held during the read, so other threads get their
        // turn in a long burst.
        m_port->ReceiveLocked(std::span<const BYTE>(buffer, static_cast<std::size_t>(n)));
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      // EIO: the device has gone (a USB adapter pulled).
      if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) Fail(ErrorFromErrno(errno));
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
        // Copied out because the write happens without the lock, when the port's queue may change.
        std::copy_n(pending.begin(), count, buffer);
      }
      if (count == 0) return;
      const ssize_t n = m_ops.write(m_fd, buffer, count);
      if (n > 0) {
        DispatcherLock lock = LockDispatcher();
        m_port->CommitTxLocked(static_cast<std::size_t>(n));
        // A short write means that the driver's queue is full. If 1000 of 4096 bytes were taken,
        // 1000 are committed, the rest stays in the port, and the next Serve asks for POLLOUT.
        if (static_cast<std::size_t>(n) < count) return;
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      // EAGAIN commits nothing and leaves the bytes queued for a later round.
      if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) Fail(ErrorFromErrno(errno));
      return;
    }
  }

  void StartModemWaiter() {
    // The handler must exist before the thread can be signalled, since the default action of a
    // real-time signal ends the process.
    InstallWakeHandler();
    m_waiter = std::thread([this] {
      while (!m_stopping.load()) {
        const int r = m_ops.ioctl_miwait(m_fd, TIOCM_CTS | TIOCM_DSR | TIOCM_CD | TIOCM_RNG);
        if (m_stopping.load()) break;
        if (r != 0 && errno != EINTR) break;  // not offered by this driver: the 1 s look remains
        // A failure here only ends the thread; Serve makes the same check within about a second
        // and calls Fail.
        if (Refresh() != 0) break;
      }
      // Set on every way out of the loop, also when the driver lacks TIOCMIWAIT; StopModemWaiter
      // would otherwise signal forever.
      m_waiter_done.store(true);
    });
  }

  void StopModemWaiter() {
    // No thread is running if Attach failed early or the waiter was already joined.
    if (!m_waiter.joinable()) return;
    // Set before the first signal, so the thread finds the flag when its ioctl returns.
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
  int m_fd = -1;
  int m_wake_fd = -1;
  // The break state last set successfully.
  bool m_break = false;
  bool m_have_counters = false;
  std::mutex m_refresh_mutex;  // counters are compared by one caller at a time
  struct serial_icounter_struct m_counts {};
  bool m_failed = false;  // dispatcher lock
  std::thread m_waiter;
  std::atomic<bool> m_stopping{false};
  std::atomic<bool> m_waiter_done{false};
};

}  // namespace

// Returned by reference so that the table can be replaced. A change must be made before a backend
// is created to have an effect on it.
TermiosOps& TtyOps() { return g_ops; }
const TermiosOps& SystemTtyOps() { return kSystemOps; }

// The device is not opened until Attach, which can report an error.
std::unique_ptr<CommBackend> MakeTermiosBackend(const std::string& path) {
  return std::make_unique<TermiosBackend>(path);
}

}  // namespace winplat
