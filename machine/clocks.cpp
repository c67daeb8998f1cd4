#include "machine/clocks.h"

#include <chrono>

#include "platform/clock.h"
#include "platform/shared.h"
#include "runtime/idle_leap.h"
#include "runtime/kernel.h"
#include "runtime/rng.h"

namespace machine {

using runtime::NextChange;
using runtime::Rng;
using runtime::countClockRead;
using runtime::idlePoll;
using runtime::kSecond;
using runtime::kernel;

namespace {

// 2024-01-01 00:00:00 UTC.
constexpr Nanos kSimulatedEpoch = 1'704'067'200 * kSecond;

Nanos calendarStart = 0;

// Both clocks are polled in busy loops: each reading is a preemption point
// and may let idle time leap.
Nanos readClock(NextChange changes) {
  platform::preemptionPoint();
  countClockRead();
  idlePoll(false, changes);
  return kernel().now();
}

}  // namespace

void setCalendarStart(Nanos sinceEpoch) { calendarStart = sinceEpoch; }

Nanos simulatedCalendarStart(std::uint64_t seed) {
  Rng phase = Rng(seed).fork("calendar-phase");
  return kSimulatedEpoch + static_cast<Nanos>(phase.between(0, kSecond - 1));
}

Nanos hostCalendarStart() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

std::int64_t ticksAfter(Nanos elapsed) {
  // 18.2 = 91/5 ticks a second, in integers so that tick edges are exact.
  const std::int64_t seconds = elapsed / kSecond;
  const std::int64_t fraction = elapsed % kSecond;
  const std::int64_t scaled = seconds * 91;
  return scaled / 5 + ((scaled % 5) * kSecond + fraction * 91) / (5 * kSecond);
}

Nanos nextSecondAfter(Nanos elapsed) {
  const Nanos calendar = calendarStart + elapsed;
  return elapsed + (kSecond - calendar % kSecond);
}

Nanos tickBegins(std::int64_t tick) {
  // Tick n begins at n * 5/91 s, rounded up to the nanosecond.
  return tick <= 0 ? 0 : tick / 91 * 5 * kSecond + ((tick % 91) * 5 * kSecond + 90) / 91;
}

Nanos nextTickAfter(Nanos elapsed) { return tickBegins(ticksAfter(elapsed) + 1); }

}  // namespace machine

namespace platform {

std::int32_t time(std::int32_t* out) {
  const runtime::Nanos now = machine::readClock(&machine::nextSecondAfter);
  // Seconds wrap as a signed 32-bit count does, without overflow.
  const auto seconds = static_cast<std::int32_t>(
      static_cast<std::uint32_t>((machine::calendarStart + now) / runtime::kSecond));
  if (out != nullptr) *out = seconds;
  return seconds;
}

void idleUntilTick(std::int32_t tick) {
  if (runtime::kernel().simulated()) return;
  runtime::idleUntil(machine::tickBegins(tick));
}

std::int32_t clock() {
  const runtime::Nanos now = machine::readClock(&machine::nextTickAfter);
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(machine::ticksAfter(now)));
}

}  // namespace platform
