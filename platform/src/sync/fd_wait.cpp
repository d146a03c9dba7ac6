// poll() on descriptors, interruptible by a termination request through the thread's eventfd.
#include "sync/fd_wait.h"
#include "sync/thread_record.h"

#include <winplat/sync.h>

#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <chrono>
#include <cstdint>
#include <vector>

namespace winplat {

FdWaitStatus WaitForFds(std::span<pollfd> fds, ClockPoint deadline) {
  ThreadRecord& self = CurrentThreadRecord();
  int wake_fd;
  {
    DispatcherLock lock = LockDispatcher();
    ThrowIfTerminatingLocked(self);
    if (self.wake_fd < 0) {
      self.wake_fd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
      if (self.wake_fd < 0) return FdWaitStatus::Failed;
    }
    wake_fd = self.wake_fd;
    if (self.terminate_requested) {
      // Already delivered (we are unwinding): forget the wake-up so the
      // clean-up's own waits are not cut short.
      std::uint64_t value;
      [[maybe_unused]] ssize_t n = ::read(wake_fd, &value, sizeof value);
    }
  }
  // The caller's descriptors and the thread's wake-up, on the stack for the few that callers
  // wait on: a wait allocates nothing.
  std::array<pollfd, 8> held;
  std::vector<pollfd> more;
  std::span<pollfd> all;
  if (fds.size() < held.size()) {
    std::copy(fds.begin(), fds.end(), held.begin());
    held[fds.size()] = pollfd{wake_fd, POLLIN, 0};
    all = std::span<pollfd>(held.data(), fds.size() + 1);
  } else {
    more.assign(fds.begin(), fds.end());
    more.push_back(pollfd{wake_fd, POLLIN, 0});
    all = more;
  }
  // Fixed once as real time: a bubble's time stands still while we poll.
  using Steady = std::chrono::steady_clock;
  const DWORD budget = MsUntil(deadline);
  const Steady::time_point until = Steady::now() + std::chrono::milliseconds(budget);
  auto ms_left = [&]() -> int {
    if (budget == INFINITE) return -1;
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(until - Steady::now()).count();
    return left <= 0 ? 0 : static_cast<int>(left > INT_MAX ? INT_MAX : left);
  };
  for (;;) {
    const int timeout = ms_left();
    for (pollfd& p : all) p.revents = 0;
    const int n = ::poll(all.data(), all.size(), timeout);
    if (n < 0) {
      if (errno == EINTR) continue;
      return FdWaitStatus::Failed;
    }
    if (all.back().revents != 0) {
      DispatcherLock lock = LockDispatcher();
      ThrowIfTerminatingLocked(self);
      std::uint64_t value;
      [[maybe_unused]] ssize_t r = ::read(wake_fd, &value, sizeof value);
    }
    bool ready = false;
    for (std::size_t i = 0; i < fds.size(); ++i) {
      fds[i].revents = all[i].revents;
      ready = ready || all[i].revents != 0;
    }
    if (ready) return FdWaitStatus::Ready;
    if (n == 0 && ms_left() == 0) return FdWaitStatus::TimedOut;
  }
}

}  // namespace winplat
