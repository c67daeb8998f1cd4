#include "runtime/host_kernel.h"

#include <sys/prctl.h>

#include "runtime/real_time.h"

namespace runtime {

HostKernel::HostKernel() : epoch_(std::chrono::steady_clock::now()) {}

HostKernel::~HostKernel() { stop(); }

Nanos HostKernel::now() const {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() -
                                                              epoch_)
      .count();
}

HostKernel::EventId HostKernel::schedule(Nanos when, Event event) {
  const EventId id = scheduler_.schedule(when, std::move(event));
  // Only an event before the machine thread's own deadline needs it awake
  // sooner: one that replaces a later event (a receive time-out moved on by
  // each character) would otherwise cost a wake-up each time.
  if (when < sleepingUntil_) {
    sleepingUntil_ = when;
    wake_.notify_one();
  }
  return id;
}

void HostKernel::cancel(EventId id) { scheduler_.cancel(id); }

void HostKernel::waitUntil(Nanos until) {
  std::this_thread::sleep_until(epoch_ + std::chrono::nanoseconds(until));
}

void HostKernel::start() {
  if (thread_.joinable()) return;
  thread_ = std::thread([this] { run(); });
}

void HostKernel::stop() {
  {
    std::lock_guard guard(lock_);
    stopping_ = true;
  }
  wake_.notify_one();
  if (thread_.joinable()) thread_.join();
}

void HostKernel::run() {
  // Device events keep wire time: the default timer slack of 50 us would
  // make each one late by about that much, a tenth of a character at 19200
  // baud, and back-to-back characters would add it up.
  prctl(PR_SET_TIMERSLACK, 1UL);
  preferRealTime();
  std::unique_lock guard(lock_);
  while (!stopping_) {
    Event event;
    if (scheduler_.popDue(now(), event)) {
      event();
      continue;
    }
    if (scheduler_.empty()) {
      sleepingUntil_ = kNever;
      wake_.wait(guard);
    } else {
      sleepingUntil_ = scheduler_.nextDue();
      wake_.wait_until(guard, epoch_ + std::chrono::nanoseconds(sleepingUntil_));
    }
    sleepingUntil_ = kAwake;
  }
}

}  // namespace runtime
