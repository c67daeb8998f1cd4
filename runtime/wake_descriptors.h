// The two descriptors a sleeping thread polls beside whatever else it
// waits on: an eventfd that another thread signals, and a timer set to an
// absolute deadline, which the kernel keeps without the slack it gives a
// poll's own time-out.
#pragma once

#include <time.h>

#include <chrono>

namespace runtime {

class WakeDescriptors {
 public:
  WakeDescriptors();  // throws std::system_error naming the one not had
  ~WakeDescriptors();
  WakeDescriptors(const WakeDescriptors&) = delete;
  WakeDescriptors& operator=(const WakeDescriptors&) = delete;

  int event() const { return event_; }
  int timer() const { return timer_; }
  // Any thread: the event descriptor becomes readable.
  void signal() const;
  // The timer descriptor becomes readable at `at` (the steady clock is
  // CLOCK_MONOTONIC, the timer's clock); it replaces any deadline set before.
  void armTimer(std::chrono::steady_clock::time_point at) const;
  // Reads either descriptor's count, so that it is no longer readable.
  static void drain(int fd);

 private:
  int event_;
  int timer_;
};

timespec timespecOf(std::chrono::nanoseconds ns);

}  // namespace runtime
