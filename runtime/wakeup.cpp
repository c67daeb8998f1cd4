#include "runtime/wakeup.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace runtime {

namespace {

// Below this a wait ends on poll's own time-out: its slack is then under a
// microsecond, and it spares the timer's system call.
constexpr auto kTimerFrom = std::chrono::milliseconds(1);

timespec timespecOf(std::chrono::nanoseconds ns) {
  return timespec{static_cast<time_t>(ns.count() / 1'000'000'000),
                  static_cast<long>(ns.count() % 1'000'000'000)};
}

}  // namespace

Wakeup::Wakeup()
    : eventFd_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)),
      timerFd_(timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC | TFD_NONBLOCK)) {
  if (eventFd_ < 0 || timerFd_ < 0) {
    const int error = errno;
    if (eventFd_ >= 0) close(eventFd_);
    if (timerFd_ >= 0) close(timerFd_);
    throw std::system_error(error, std::generic_category(), eventFd_ < 0 ? "eventfd" : "timerfd");
  }
}

Wakeup::~Wakeup() {
  close(eventFd_);
  close(timerFd_);
}

// The steady clock is CLOCK_MONOTONIC. A deadline armed before is not armed
// again: the waits of a poll loop mostly share one (the clock's next tick).
void Wakeup::armTimer(Deadline deadline) {
  if (deadline == armedFor_) return;
  itimerspec when{};
  when.it_value = timespecOf(deadline.time_since_epoch());
  timerfd_settime(timerFd_, TFD_TIMER_ABSTIME, &when, nullptr);
  armedFor_ = deadline;
}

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
    const bool onTimer = left >= kTimerFrom;
    if (onTimer) armTimer(deadline);
    const timespec timeout = timespecOf(std::chrono::duration_cast<std::chrono::nanoseconds>(left));
    // poll leaves out a negative descriptor.
    pollfd fds[3] = {{eventFd_, POLLIN, 0}, {onTimer ? timerFd_ : -1, POLLIN, 0}, {fd, POLLIN, 0}};
    const int ready = ppoll(fds, 3, onTimer ? nullptr : &timeout, nullptr);
    // A signal ends the wait too: the program checks what its handler noted.
    if (ready < 0) break;
    std::uint64_t drained = 0;
    if (ready > 0 && (fds[0].revents & POLLIN) != 0) {
      [[maybe_unused]] const ssize_t got = read(eventFd_, &drained, sizeof drained);
    }
    // The deadline has come (the loop's test sees it) or, armed for an
    // earlier wait, had come.
    if (ready > 0 && (fds[1].revents & POLLIN) != 0) {
      [[maybe_unused]] const ssize_t got = read(timerFd_, &drained, sizeof drained);
    }
    if (ready > 0 && fd >= 0 && fds[2].revents != 0) break;
  }
  waiters_.fetch_sub(1);
  return woken;
}

}  // namespace runtime
