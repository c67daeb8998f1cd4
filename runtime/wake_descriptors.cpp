/*
 * Creates, signals, arms and drains an eventfd and a monotonic timerfd for a polling thread; both
 * are non-blocking, so a drain with nothing to read returns at once.
 */
#include "runtime/wake_descriptors.h"

#include <sys/eventfd.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <system_error>

namespace runtime {

WakeDescriptors::WakeDescriptors()
    : event_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)),
      timer_(timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC | TFD_NONBLOCK)) {
  if (event_ < 0 || timer_ < 0) {
    // Saved first, as close may overwrite errno. The destructor does not run after a throw here,
    // so a descriptor already opened is closed by hand.
    const int error = errno;
    if (event_ >= 0) close(event_);
    if (timer_ >= 0) close(timer_);
    throw std::system_error(error, std::generic_category(), event_ < 0 ? "eventfd" : "timerfd");
  }
}

WakeDescriptors::~WakeDescriptors() {
  close(event_);
  close(timer_);
}

void WakeDescriptors::signal() const {
  const std::uint64_t one = 1;
  // A full counter (never in practice) still leaves the fd readable.
  [[maybe_unused]] const ssize_t written = write(event_, &one, sizeof one);
}

void WakeDescriptors::armTimer(std::chrono::steady_clock::time_point at) const {
  // The interval stays zero, so the timer fires once per arming.
  itimerspec setting{};
  // A zero time would disarm the timer instead.
  setting.it_value = timespecOf(std::max(at.time_since_epoch(), std::chrono::steady_clock::duration(1)));
  timerfd_settime(timer_, TFD_TIMER_ABSTIME, &setting, nullptr);
}

void WakeDescriptors::drain(int fd) {
  // One read resets the whole count, however many signals came before it.
  std::uint64_t count = 0;
  [[maybe_unused]] const ssize_t got = read(fd, &count, sizeof count);
}

timespec timespecOf(std::chrono::nanoseconds ns) {
  // 1,500,000,000 ns becomes 1 s and 500,000,000 ns.
  return timespec{static_cast<time_t>(ns.count() / 1'000'000'000), static_cast<long>(ns.count() % 1'000'000'000)};
}

}  // namespace runtime
