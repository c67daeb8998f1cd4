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
  const auto cancelled = k.schedule(2 * kMicrosecond, [&] { order.push_back(99); });
  k.cancel(cancelled);
  k.waitUntil(10 * kMicrosecond);
  EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
  EXPECT_EQ(k.now(), 10 * kMicrosecond);
}

TEST(SimKernel, PreemptionStepsAreSmallAndReplayFromTheSeed) {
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

TEST(SimKernel, SharedFieldAccessIsAPreemptionPoint) {
  SimKernel k(1);
  k.attachPreemptionHook();
  int checks = 0;
  k.setInterruptCheck([&] { ++checks; });
  platform::Shared<std::uint8_t> field;
  field.store(3);
  field.fetchOr(4);
  EXPECT_EQ(field.load(), 7);
  EXPECT_EQ(checks, 3);
  EXPECT_GT(k.now(), 0);
}

TEST(SimKernel, AGatedInterruptCheckRunsOnlyWhileTheRequestIsHigh) {
  SimKernel k(1);
  bool request = false;
  int checks = 0;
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
  EXPECT_GE(checks, 2);
}

TEST(SimKernel, AnInterruptPendingWhenAWaitBeginsIsTakenBeforeTimePasses) {
  SimKernel k(1);
  std::vector<Nanos> checks;
  k.setInterruptCheck([&] { checks.push_back(k.now()); });
  k.waitUntil(5 * kMillisecond);
  ASSERT_FALSE(checks.empty());
  EXPECT_EQ(checks.front(), 0);
}

TEST(SimKernel, LimitFiresOnceWhenTimePassesIt) {
  SimKernel k(1);
  int fired = 0;
  k.setLimit(5 * kMillisecond, [&] { ++fired; });
  k.waitUntil(4 * kMillisecond);
  EXPECT_EQ(fired, 0);
  k.waitUntil(6 * kMillisecond);
  k.waitUntil(7 * kMillisecond);
  EXPECT_EQ(fired, 1);
}

}  // namespace
}  // namespace runtime
