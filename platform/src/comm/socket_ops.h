// The socket calls of the RFC 2217 client, as a table that tests can swap to provoke every error path.
#pragma once

#include <netdb.h>
#include <sys/socket.h>
#include <sys/types.h>

namespace winplat {

// Each entry behaves as the call of its name (result and errno; getaddrinfo
// its EAI_ code). Waits on the socket go through the layer's descriptor wait
// (sync/fd_wait.h), which the tty backend shares.
struct SocketOps {
  int (*getaddrinfo)(const char* host, const char* service, const addrinfo* hints, addrinfo** found);
  void (*freeaddrinfo)(addrinfo* found);
  int (*socket)(int domain, int type, int protocol);
  int (*connect)(int fd, const sockaddr* address, socklen_t length);
  int (*getsockopt)(int fd, int level, int name, void* value, socklen_t* length);
  int (*setsockopt)(int fd, int level, int name, const void* value, socklen_t length);
  ssize_t (*send)(int fd, const void* buffer, size_t count, int flags);
  ssize_t (*recv)(int fd, void* buffer, size_t count, int flags);
  int (*shutdown)(int fd, int how);
  int (*close)(int fd);
};

// The system's own calls.
const SocketOps& SystemSocketOps();

// The table in use. A port takes a copy when it opens and keeps it until it
// closes, so a swap affects only ports opened afterwards.
const SocketOps& NetOps();

// Replaces the table for its lifetime (tests only), restoring the one before.
// Swap it only while no port is being opened.
class ScopedSocketOps {
 public:
  explicit ScopedSocketOps(const SocketOps& ops);
  ~ScopedSocketOps();
  ScopedSocketOps(const ScopedSocketOps&) = delete;
  ScopedSocketOps& operator=(const ScopedSocketOps&) = delete;

 private:
  SocketOps m_previous;
};

}  // namespace winplat
