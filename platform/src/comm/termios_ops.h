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

// The table in use; tests replace it before opening a port and restore it
// after closing it (a port keeps the table it was opened with).
TermiosOps& TtyOps();
const TermiosOps& SystemTtyOps();

}  // namespace winplat
