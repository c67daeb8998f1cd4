// Real time for host mode. Device events run on the machine thread, which
// holds the machine lock while it runs them.
#pragma once

#include <chrono>
#include <condition_variable>
#include <limits>
#include <mutex>
#include <thread>

#include "runtime/kernel.h"
#include "runtime/wakeup.h"

namespace runtime {

class HostKernel final : public Kernel {
 public:
  HostKernel();
  ~HostKernel() override;
  HostKernel(const HostKernel&) = delete;
  HostKernel& operator=(const HostKernel&) = delete;

  bool simulated() const override { return false; }
  Nanos now() const override;
  // The caller holds machineLock().
  EventId schedule(Nanos when, Event event) override;
  void cancel(EventId id) override;
  // Sleeps; the machine thread keeps the devices running meanwhile.
  void waitUntil(Nanos until) override;

  // Guards every device of the machine. Lock order: the CPU lock first.
  std::mutex& machineLock() { return lock_; }

  // Woken by every interrupt taken and every key; the program's polls that
  // find nothing new wait on it instead of spinning.
  Wakeup& wakeup() { return wakeup_; }
  // Waits until woken, `fd` (unless -1) is readable, or `until`; returns at
  // once if wakeup().count() is no longer `seen`.
  void idle(std::uint32_t seen, Nanos until, int fd = -1) {
    wakeup_.wait(seen, epoch_ + std::chrono::nanoseconds(until), fd);
  }

  // Starts and stops the machine thread. stop() is idempotent.
  void start();
  void stop();

 private:
  void run();

  static constexpr Nanos kNever = std::numeric_limits<Nanos>::max();
  static constexpr Nanos kAwake = std::numeric_limits<Nanos>::min();

  const std::chrono::steady_clock::time_point epoch_;
  std::mutex lock_;
  std::condition_variable wake_;
  Scheduler scheduler_;
  // The machine thread's deadline while it sleeps; kAwake while it runs
  // events (it looks at the scheduler again after each).
  Nanos sleepingUntil_ = kAwake;
  bool stopping_ = false;
  std::thread thread_;
  Wakeup wakeup_;
};

}  // namespace runtime
