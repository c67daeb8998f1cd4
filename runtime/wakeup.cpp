#include "runtime/wakeup.h"

#include <poll.h>

namespace runtime {

namespace {

// Below this a wait ends on poll's own time-out: its slack is then under a
// microsecond, and it spares the timer's system call.
constexpr auto kTimerFrom = std::chrono::milliseconds(1);

}  // namespace

// A deadline armed before is not armed again: the waits of a poll loop
// mostly share one (the clock's next tick).
void Wakeup::armTimer(Deadline deadline) {
  if (deadline == armedFor_) return;
  fds_.armTimer(deadline);
  armedFor_ = deadline;
}

void Wakeup::wake() {
  // The count goes first and the waiter announces itself before it tests
  // the count (both sequentially consistent): either the waiter sees the
  // new count, or this side sees the waiter and signals the eventfd.
  count_.fetch_add(1);
  if (waiters_.load() == 0) return;
  fds_.signal();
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
    const bool onTimer = left >= kTimerFrom;
    if (onTimer) armTimer(deadline);
    const timespec timeout = timespecOf(std::chrono::duration_cast<std::chrono::nanoseconds>(left));
    // poll leaves out a negative descriptor.
    pollfd fds[3] = {{fds_.event(), POLLIN, 0}, {onTimer ? fds_.timer() : -1, POLLIN, 0}, {fd, POLLIN, 0}};
    const int ready = ppoll(fds, 3, onTimer ? nullptr : &timeout, nullptr);
    // A signal ends the wait too: the program checks what its handler noted.
    if (ready < 0) break;
    if (ready > 0 && (fds[0].revents & POLLIN) != 0) WakeDescriptors::drain(fds[0].fd);
    // The deadline has come (the loop's test sees it) or, armed for an
    // earlier wait, had come.
    if (ready > 0 && (fds[1].revents & POLLIN) != 0) WakeDescriptors::drain(fds[1].fd);
    if (ready > 0 && fd >= 0 && fds[2].revents != 0) break;
  }
  waiters_.fetch_sub(1);
  return woken;
}

}  // namespace runtime
