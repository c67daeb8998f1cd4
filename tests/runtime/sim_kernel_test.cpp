/*
 * Checks a kernel whose time is simulated and moves when the test waits, preempts or touches a
 * shared field with the hook attached. Events, the limit and the interrupt check run inside those
 * calls, so plain variables are enough to record them. Preemption steps are drawn from the seed,
 * which lets the tests demand exact times and identical replays.
 */
#include "runtime/sim_kernel.h"

#include <gtest/gtest.h>

#include <vector>

#include "platform/shared.h"

namespace runtime {

using runtime::Nanos;
using runtime::SimKernel;
using runtime::kMicrosecond;
using runtime::kMillisecond;

namespace {

TEST(SimKernel, EventsRunInTimeOrderAndTiesInScheduleOrder) {
  SimKernel k(7);
  std::vector<int> order;
  k.schedule(3 * kMicrosecond, [&] { order.push_back(3); });
  k.schedule(1 * kMicrosecond, [&] { order.push_back(1); });
  k.schedule(1 * kMicrosecond, [&] { order.push_back(2); });
  // Due at 2 us, well inside the wait below, so 99 would turn up in the order if cancelling
  // failed.
  const auto cancelled = k.schedule(2 * kMicrosecond, [&] { order.push_back(99); });
  k.cancel(cancelled);
  k.waitUntil(10 * kMicrosecond);
  EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
  EXPECT_EQ(k.now(), 10 * kMicrosecond);
}

TEST(SimKernel, PreemptionStepsAreSmallAndReplayFromTheSeed) {
  // Returns the time after each of 100 preemptions, so that two runs can be compared step by step.
  auto trail = [](std::uint64_t seed) {
    SimKernel k(seed);
    std::vector<Nanos> times;
    for (int i = 0; i < 100; ++i) {
      const Nanos before = k.now();
      k.preempt();
      const Nanos step = k.now() - before;
      EXPECT_GE(step, SimKernel::kMinStep);
      EXPECT_LE(step, SimKernel::kMaxStep);
      times.push_back(k.now());
    }
    return times;
  };
  EXPECT_EQ(trail(5), trail(5));
  EXPECT_NE(trail(5), trail(6));
}

// The steps are the preemption stream's draws, one per point in order, so
// that a seed's traces stay the same from one build to the next. Events and
// the limit meet the points that pass their times.
TEST(SimKernel, StepsAreTheStreamsDrawsInOrder) {
  for (const std::uint64_t seed : {1u, 7u, 22287u}) {
    SimKernel k(seed);
    // A second copy of the kernel's step stream, forked from the same seed under the same name.
    // Changing the name or the range of the draws on one side only makes the times part at once.
    Rng steps = Rng(seed).fork("preemption-steps");
    std::vector<Nanos> ran;
    for (Nanos at = 50 * kMicrosecond; at < 2 * kMillisecond; at += 37 * kMicrosecond) {
      // What is recorded is the kernel's time when the event runs, not the time it was due. An
      // event due at 50 us is thus noted at the first point that reaches 50 us.
      k.schedule(at, [&ran, &k] { ran.push_back(k.now()); });
    }
    Nanos limitSeen = 0;
    k.setLimit(kMillisecond + 3, [&] { limitSeen = k.now(); });
    std::vector<Nanos> expectedRan;
    Nanos nextEvent = 50 * kMicrosecond;
    Nanos expected = 0;
    for (int i = 0; i < 5000; ++i) {
      expected += static_cast<Nanos>(steps.between(SimKernel::kMinStep, SimKernel::kMaxStep));
      k.preempt();
      ASSERT_EQ(k.now(), expected) << "seed " << seed << ", point " << i;
      // One step can pass more than one event, and each of them is then expected with the same
      // time.
      for (; nextEvent < 2 * kMillisecond && nextEvent <= expected; nextEvent += 37 * kMicrosecond) {
        expectedRan.push_back(expected);
      }
    }
    EXPECT_EQ(ran, expectedRan);
    // The limit is noticed at the first point beyond it, so it is seen late by at most one largest
    // step.
    EXPECT_GT(limitSeen, kMillisecond + 3);
    EXPECT_LE(limitSeen, kMillisecond + 3 + SimKernel::kMaxStep);
  }
}

TEST(SimKernel, SharedFieldAccessIsAPreemptionPoint) {
  SimKernel k(1);
  k.attachPreemptionHook();
  int checks = 0;
  k.setInterruptCheck([&] { ++checks; });
  platform::Shared<std::uint8_t> field;
  field.store(3);
  field.fetchOr(4);
  EXPECT_EQ(field.load(), 7);
  // The store, the fetchOr and the load inside the expectation above are one point each, so this
  // must be read after the load.
  EXPECT_EQ(checks, 3);
  EXPECT_GT(k.now(), 0);
}

TEST(SimKernel, AGatedInterruptCheckRunsOnlyWhileTheRequestIsHigh) {
  SimKernel k(1);
  bool request = false;
  int checks = 0;
  // The kernel looks at the flag through the pointer, so later changes to request count without
  // another call.
  k.setInterruptCheck([&] { ++checks; }, &request);
  k.preempt();
  k.waitUntil(kMillisecond);
  EXPECT_EQ(checks, 0);
  request = true;
  k.preempt();
  EXPECT_EQ(checks, 1);
  // An event that raises the request is followed by the check at once.
  request = false;
  k.schedule(k.now() + kMicrosecond, [&] { request = true; });
  k.waitUntil(k.now() + 2 * kMicrosecond);
  // The request stays high after the event, so the rest of the wait may check again; only the
  // first check after it is certain.
  EXPECT_GE(checks, 2);
}

TEST(SimKernel, AnInterruptPendingWhenAWaitBeginsIsTakenBeforeTimePasses) {
  SimKernel k(1);
  std::vector<Nanos> checks;
  k.setInterruptCheck([&] { checks.push_back(k.now()); });
  k.waitUntil(5 * kMillisecond);
  ASSERT_FALSE(checks.empty());
  // The first check is at time 0, before the wait has moved time at all.
  EXPECT_EQ(checks.front(), 0);
}

TEST(SimKernel, LimitFiresOnceWhenTimePassesIt) {
  SimKernel k(1);
  int fired = 0;
  k.setLimit(5 * kMillisecond, [&] { ++fired; });
  k.waitUntil(4 * kMillisecond);
  EXPECT_EQ(fired, 0);
  k.waitUntil(6 * kMillisecond);
  // Time is already past the limit here, and passing further must not fire it a second time.
  k.waitUntil(7 * kMillisecond);
  EXPECT_EQ(fired, 1);
}

}  // namespace
}  // namespace runtime
