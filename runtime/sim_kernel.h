// Virtual time for simulation mode: deterministic for a given seed.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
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
    now_ += *nextStep_++;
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
  // The steps are drawn ahead, a batch at a time with the generator's state
  // in registers: the same values in the same order, for less work than a
  // draw at each point. The slot after a batch holds kRefill, so long a
  // step that the point taking it passes the watch (kept at or below
  // kFarWatch), where the step is taken back and the next batch drawn: the
  // common point checks nothing more than before.
  static constexpr std::size_t kStepBatch = 64;
  static constexpr Nanos kRefill = Nanos{1} << 62;
  static constexpr Nanos kFarWatch = Nanos{1} << 61;  // some 73 years
  // What request_ points at when the check has no request to watch.
  static constexpr bool kAlwaysRequested = true;

  void afterTimeMoved() {
    if (now_ >= watch_) [[unlikely]] passWatch();
    if (*request_ && interruptCheck_) interruptCheck_();
  }
  void passWatch();
  void drawSteps();
  void runDue();
  void reachLimit();
  // Sets watch_ from the next event and the limit.
  void rewatch() {
    watch_ = limit_ == kNoLimit ? kFarWatch : std::min(limit_ + 1, kFarWatch);
    if (!scheduler_.empty()) watch_ = std::min(watch_, scheduler_.nextDue());
  }

  std::uint64_t seed_;
  Rng rng_;
  Rng stepRng_;
  std::array<Nanos, kStepBatch + 1> steps_;
  const Nanos* nextStep_;
  Scheduler scheduler_;
  Nanos now_ = 0;
  std::function<void()> interruptCheck_;
  const bool* request_ = &kAlwaysRequested;
  Nanos limit_ = kNoLimit;
  // The earliest time at which an event falls due or the limit is passed:
  // a preemption point before it has only the interrupt check to make.
  Nanos watch_ = kFarWatch;
  std::function<void()> onLimit_;
  bool runningEvents_ = false;
  bool hookAttached_ = false;
};

}  // namespace runtime
