// The system's calls behind the tty and socket seams of the serial backends.
#include "comm/socket_ops.h"
#include "comm/termios_ops.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace winplat {

namespace {

// Fills the call tables of the tty and socket backends with the system's functions and holds the
// one table of each kind in use. TtyOps and NetOps return that live table by reference, and the
// Scoped classes overwrite it in place, so a holder needing stable calls must copy it, as
// TermiosBackend does. The wrappers exist because open and ioctl are variadic and cannot fill
// fixed-signature pointers; without a mode argument, flags must not include O_CREAT.
int SysOpen(const char* path, int flags) { return ::open(path, flags); }
int SysIoctlInt(int fd, unsigned long request, int* arg) { return arg ? ::ioctl(fd, request, arg) : ::ioctl(fd, request); }
int SysIoctlIcount(int fd, struct serial_icounter_struct* counts) { return ::ioctl(fd, TIOCGICOUNT, counts); }
int SysIoctlMiwait(int fd, int mask) { return ::ioctl(fd, TIOCMIWAIT, mask); }

// A copy, so swaps leave the system table intact; built on first use, whatever the order of static
// initialisation.
TermiosOps& CurrentTermiosOps() {
  static TermiosOps ops = SystemTermiosOps();
  return ops;
}

SocketOps& CurrentSocketOps() {
  static SocketOps ops = SystemSocketOps();
  return ops;
}

}  // namespace

const TermiosOps& SystemTermiosOps() {
  // Entries are positional: tcflush and ioctl_miwait share a signature, so exchanging them would
  // still compile.
  static const TermiosOps ops = {&SysOpen,    &::close,    &::read,         &::write,         &::tcgetattr,
                                 &::tcsetattr, &::tcflush, &SysIoctlInt, &SysIoctlIcount, &SysIoctlMiwait};
  return ops;
}

const TermiosOps& TtyOps() { return CurrentTermiosOps(); }

// The initialiser saves the old table before the body overwrites it; nested scopes must end in
// reverse order.
ScopedTermiosOps::ScopedTermiosOps(const TermiosOps& ops) : m_previous(CurrentTermiosOps()) {
  CurrentTermiosOps() = ops;
}

ScopedTermiosOps::~ScopedTermiosOps() { CurrentTermiosOps() = m_previous; }

const SocketOps& SystemSocketOps() {
  static const SocketOps ops = {&::getaddrinfo, &::freeaddrinfo, &::socket,  &::connect, &::getsockopt,
                                &::setsockopt,  &::send,         &::recv,    &::shutdown, &::close};
  return ops;
}

const SocketOps& NetOps() { return CurrentSocketOps(); }

ScopedSocketOps::ScopedSocketOps(const SocketOps& ops) : m_previous(CurrentSocketOps()) { CurrentSocketOps() = ops; }

ScopedSocketOps::~ScopedSocketOps() { CurrentSocketOps() = m_previous; }

}  // namespace winplat
