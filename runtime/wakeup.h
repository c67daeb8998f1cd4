// A thread that has nothing to do until the next machine event waits here;
// whatever makes that event (an interrupt taken, a key arriving) wakes it.
// The program's console and clock polls use it in host mode, so that a
// poll that finds nothing new costs a sleep instead of a spin.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>

#include "runtime/wake_descriptors.h"

namespace runtime {

class Wakeup {
 public:
  using Deadline = std::chrono::steady_clock::time_point;

  Wakeup() = default;  // throws std::system_error when no eventfd or timer can be had
  Wakeup(const Wakeup&) = delete;
  Wakeup& operator=(const Wakeup&) = delete;

  // How many wakes there have been; a waiter passes what it last saw.
  std::uint32_t count() const { return count_.load(); }
  // Any thread. Cheap when nobody waits: no system call.
  void wake();
  // Returns at once if count() is no longer `seen`; otherwise when woken,
  // when `fd` (unless -1) becomes readable, when a signal is caught on this
  // thread, or at `deadline`. True unless the deadline ended the wait. One
  // thread waits at a time.
  bool wait(std::uint32_t seen, Deadline deadline, int fd = -1);

 private:
  void armTimer(Deadline deadline);

  std::atomic<std::uint32_t> count_{0};
  std::atomic<int> waiters_{0};
  // A long wait ends on the timer at its deadline: poll's own time-out
  // gets slack from the kernel, a thousandth of its length for an ordinary
  // thread (5 ms late for a key scripted 5 s ahead), a timer none.
  WakeDescriptors fds_;
  Deadline armedFor_{};  // the waiter's thread only
};

}  // namespace runtime
