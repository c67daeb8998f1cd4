#include "runtime/sim_kernel.h"

#include <algorithm>

#include "runtime/preemption.h"

namespace runtime {
Kernel* installedKernel = nullptr;

SimKernel::SimKernel(std::uint64_t seed)
    : seed_(seed), rng_(seed), stepRng_(Rng(seed).fork("preemption-steps")) {}

SimKernel::~SimKernel() {
  if (hookAttached_) preempting = nullptr;
  if (installedKernel == this) installedKernel = nullptr;
}

void SimKernel::attachPreemptionHook() {
  hookAttached_ = true;
  preempting = this;
}

SimKernel::EventId SimKernel::schedule(Nanos when, Event event) {
  const Nanos at = std::max(when, now_);
  const EventId id = scheduler_.schedule(at, std::move(event));
  // Only the new event can bring the watch forward.
  watch_ = std::min(watch_, at);
  return id;
}

void SimKernel::setLimit(Nanos limit, std::function<void()> onLimit) {
  limit_ = limit;
  onLimit_ = std::move(onLimit);
  rewatch();
}

void SimKernel::waitUntil(Nanos until) {
  // An interrupt already pending is taken before time passes, as a CPU
  // takes it before it idles.
  afterTimeMoved();
  while (now_ < until) {
    Nanos next = until;
    if (!scheduler_.empty()) next = std::min(next, scheduler_.nextDue());
    now_ = std::max(now_, next);
    afterTimeMoved();
  }
  afterTimeMoved();
}

void SimKernel::runDue() {
  // Events never preempt, but an event may schedule another that is due now.
  if (runningEvents_) return;
  runningEvents_ = true;
  Event event;
  while (scheduler_.popDue(now_, event)) {
    rewatch();
    event();
  }
  runningEvents_ = false;
}

void SimKernel::reachLimit() {
  limit_ = kNoLimit;
  rewatch();
  onLimit_();
}

}  // namespace runtime
