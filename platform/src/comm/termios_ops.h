// The system calls of the tty backend, as a table that tests can swap to provoke every error path.
#pragma once

#include <linux/serial.h>
#include <sys/types.h>
#include <termios.h>

namespace winplat {

// Each entry behaves as the system call of its name: -1 with errno on
// failure. `ioctl_int` serves TIOCMGET, TIOCMSET, TIOCMBIS, TIOCMBIC (arg
// points to the bits) and TIOCEXCL, TIOCSBRK, TIOCCBRK (arg null);
// `ioctl_icount` is TIOCGICOUNT; `ioctl_miwait` is TIOCMIWAIT, which blocks
// until one of the `mask` lines changes and which only a signal ends early.
struct TermiosOps {
  int (*open)(const char* path, int flags);
  int (*close)(int fd);
  ssize_t (*read)(int fd, void* buffer, size_t count);
  ssize_t (*write)(int fd, const void* buffer, size_t count);
  int (*tcgetattr)(int fd, struct termios* settings);
  int (*tcsetattr)(int fd, int action, const struct termios* settings);
  int (*tcflush)(int fd, int queue);
  int (*ioctl_int)(int fd, unsigned long request, int* arg);
  int (*ioctl_icount)(int fd, struct serial_icounter_struct* counts);
  int (*ioctl_miwait)(int fd, int mask);
};

// The system's own calls.
const TermiosOps& SystemTermiosOps();

// The table in use. A port takes a copy when it opens and keeps it until it
// closes, so a swap affects only ports opened afterwards.
const TermiosOps& TtyOps();

// Replaces the table for its lifetime (tests only), restoring the one before.
// Swap it only while no port is being opened.
class ScopedTermiosOps {
 public:
  explicit ScopedTermiosOps(const TermiosOps& ops);
  ~ScopedTermiosOps();
  ScopedTermiosOps(const ScopedTermiosOps&) = delete;
  ScopedTermiosOps& operator=(const ScopedTermiosOps&) = delete;

 private:
  TermiosOps m_previous;
};

}  // namespace winplat
