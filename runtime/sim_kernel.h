// Virtual time for simulation mode: deterministic for a given seed.
#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>
#include <limits>
#include <optional>

#include "runtime/kernel.h"
#include "runtime/rng.h"

namespace runtime {

class SimKernel final : public Kernel {
 public:
  // Bounds of the step that every preemption point advances time by.
  static constexpr Nanos kMinStep = 100;
  static constexpr Nanos kMaxStep = 1'000;

  explicit SimKernel(std::uint64_t seed);
  ~SimKernel() override;
  SimKernel(const SimKernel&) = delete;
  SimKernel& operator=(const SimKernel&) = delete;

  bool simulated() const override { return true; }
  Nanos now() const override { return now_; }
  EventId schedule(Nanos when, Event event) override;
  void cancel(EventId id) override {
    scheduler_.cancel(id);
    rewatch();
  }
  void waitUntil(Nanos until) override;

  // Time of the next device event, if any.
  std::optional<Nanos> nextDue() const {
    if (scheduler_.empty()) return std::nullopt;
    return scheduler_.nextDue();
  }

  // One preemption point: a seeded step of time, the events due, then the
  // interrupt check. Inline, as it runs at every shared access and platform
  // call, and most of the time finds nothing due and no limit passed.
  void preempt() {
    now_ += static_cast<Nanos>(stepRng_.between(kMinStep, kMaxStep));
    afterTimeMoved();
  }

  // Called at every preemption point after the due events: the CPU takes a
  // pending interrupt here if its interrupt flag allows. Given `request`
  // (the interrupt controller's INT output, kept up to date by its owner),
  // only while that is high: most points have nothing to take.
  void setInterruptCheck(std::function<void()> check, const bool* request = nullptr) {
    interruptCheck_ = std::move(check);
    request_ = request != nullptr ? request : &kAlwaysRequested;
  }
  // Once virtual time passes `limit`, `onLimit` is called (it ends the run).
  void setLimit(Nanos limit, std::function<void()> onLimit);

  // Makes this kernel's preemption points those of platform::Shared and of
  // every platform call; undone by the destructor.
  void attachPreemptionHook();

  // The seed's generator, for choices that depend on timing. Consumers whose
  // draws should not depend on timing take a fork.
  Rng& rng() { return rng_; }
  std::uint64_t seed() const { return seed_; }

 private:
  static constexpr Nanos kNoLimit = std::numeric_limits<Nanos>::max();
  // What request_ points at when the check has no request to watch.
  static constexpr bool kAlwaysRequested = true;

  void afterTimeMoved() {
    if (now_ >= watch_) [[unlikely]] {
      if (!scheduler_.empty() && scheduler_.nextDue() <= now_) runDue();
      if (now_ > limit_) reachLimit();
    }
    if (*request_ && interruptCheck_) interruptCheck_();
  }
  void runDue();
  void reachLimit();
  // Sets watch_ from the next event and the limit.
  void rewatch() {
    watch_ = limit_ == kNoLimit ? kNoLimit : limit_ + 1;
    if (!scheduler_.empty()) watch_ = std::min(watch_, scheduler_.nextDue());
  }

  std::uint64_t seed_;
  Rng rng_;
  Rng stepRng_;
  Scheduler scheduler_;
  Nanos now_ = 0;
  std::function<void()> interruptCheck_;
  const bool* request_ = &kAlwaysRequested;
  Nanos limit_ = kNoLimit;
  // The earliest time at which an event falls due or the limit is passed:
  // a preemption point before it has only the interrupt check to make.
  Nanos watch_ = kNoLimit;
  std::function<void()> onLimit_;
  bool runningEvents_ = false;
  bool hookAttached_ = false;
};

}  // namespace runtime
