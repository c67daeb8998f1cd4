#include "runtime/wakeup.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace runtime {

Wakeup::Wakeup() : eventFd_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
  if (eventFd_ < 0) throw std::system_error(errno, std::generic_category(), "eventfd");
}

Wakeup::~Wakeup() { close(eventFd_); }

void Wakeup::wake() {
  // The count goes first and the waiter announces itself before it tests
  // the count (both sequentially consistent): either the waiter sees the
  // new count, or this side sees the waiter and signals the eventfd.
  count_.fetch_add(1);
  if (waiters_.load() == 0) return;
  const std::uint64_t one = 1;
  // A full counter (never in practice) still leaves the fd readable.
  [[maybe_unused]] const ssize_t written = write(eventFd_, &one, sizeof one);
}

bool Wakeup::wait(std::uint32_t seen, Deadline deadline, int fd) {
  waiters_.fetch_add(1);
  bool woken = true;
  while (count_.load() == seen) {
    const auto left = deadline - std::chrono::steady_clock::now();
    if (left <= Deadline::duration::zero()) {
      woken = false;
      break;
    }
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(left).count();
    const timespec timeout{static_cast<time_t>(ns / 1'000'000'000),
                           static_cast<long>(ns % 1'000'000'000)};
    pollfd fds[2] = {{eventFd_, POLLIN, 0}, {fd, POLLIN, 0}};
    const int ready = ppoll(fds, fd < 0 ? 1 : 2, &timeout, nullptr);
    // A signal ends the wait too: the program checks what its handler noted.
    if (ready < 0) break;
    if (ready > 0 && (fds[0].revents & POLLIN) != 0) {
      std::uint64_t drained = 0;
      [[maybe_unused]] const ssize_t got = read(eventFd_, &drained, sizeof drained);
    }
    if (ready > 0 && fd >= 0 && fds[1].revents != 0) break;
  }
  waiters_.fetch_sub(1);
  return woken;
}

}  // namespace runtime
