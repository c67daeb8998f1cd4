/*
 * Checks the tick count and the calendar seconds a program reads, first as plain arithmetic on
 * elapsed nanoseconds, then through platform::clock and platform::time on an installed kernel. On
 * the simulation kernel the polls themselves move virtual time: idle ones leap ahead, but not past
 * a device event or a scripted key, and not when there was activity in between. The last test uses
 * a host kernel and counts real sleeps.
 */
#include "machine/clocks.h"

#include <gtest/gtest.h>

#include <vector>

#include "platform/clock.h"
#include "runtime/host_kernel.h"
#include "runtime/idle_leap.h"
#include "runtime/kernel.h"
#include "runtime/sim_kernel.h"
#include "tests/thread_sleeps.h"

namespace machine {

using runtime::SimKernel;
using runtime::activity;
using runtime::installKernel;
using runtime::kMicrosecond;
using runtime::kSecond;
using runtime::setNextInputTime;

namespace {

TEST(Clocks, TicksAreEighteenPointTwoASecondWithExactEdges) {
  struct Case {
    Nanos elapsed;
    std::int64_t ticks;
  };
  // 18.2 ticks a second make exactly 91 in 5 seconds, so a tick lasts 5000000000 / 91 = 54945054.9
  // ns. That is why 54945054 ns still give 0 and 54945055 give 1, and why one nanosecond short of
  // 5 seconds gives 90.
  for (const Case& c : {Case{0, 0}, Case{kSecond, 18}, Case{5 * kSecond - 1, 90}, Case{5 * kSecond, 91},
                        Case{10 * kSecond, 182}, Case{3600 * kSecond, 65520},
                        Case{24 * 3600 * kSecond, 1572480}, Case{54945054, 0}, Case{54945055, 1}}) {
    EXPECT_EQ(ticksAfter(c.elapsed), c.ticks) << c.elapsed;
  }
}

// The pause waits for a tick by its number, up to the largest a pause can
// end on.
TEST(Clocks, EachTickBeginsWhereTheCountReachesIt) {
  for (const std::int64_t tick : {1, 2, 90, 91, 92, 182, 1000, 65520, 1572481, 2147483647}) {
    const Nanos begins = tickBegins(tick);
    EXPECT_EQ(ticksAfter(begins), tick) << tick;
    // Together with the line before, this pins tickBegins to the first nanosecond of the tick,
    // with no rounding slack even at the largest 32-bit number.
    EXPECT_EQ(ticksAfter(begins - 1), tick - 1) << tick;
  }
  EXPECT_EQ(tickBegins(91), 5 * kSecond);
  EXPECT_EQ(tickBegins(0), 0);
  EXPECT_EQ(tickBegins(-36), 0);  // a pause already over
}

class SimClocks : public ::testing::Test {
 protected:
  // The kernel has to be installed before a test calls platform::clock or platform::time, which
  // take no kernel argument.
  explicit SimClocks(std::uint64_t seed = 9) : kernel_(seed) {
    kernel_.attachPreemptionHook();
    installKernel(&kernel_);
    setCalendarStart(simulatedCalendarStart(seed));
  }
  SimKernel kernel_;
};

TEST_F(SimClocks, FollowVirtualTimeAndNeverGoBack) {
  std::int32_t lastSeconds = platform::time(nullptr);
  std::int32_t lastTicks = platform::clock();
  std::int32_t stored = 0;
  // Nothing but the two polls moves the time here, so the loop ends because they do.
  while (kernel_.now() < 30 * kSecond) {
    const std::int32_t seconds = platform::time(&stored);
    const std::int32_t ticks = platform::clock();
    EXPECT_EQ(stored, seconds);
    EXPECT_GE(seconds, lastSeconds);
    EXPECT_GE(ticks, lastTicks);
    lastSeconds = seconds;
    lastTicks = ticks;
  }
  EXPECT_EQ(lastTicks, ticksAfter(kernel_.now()));
}

TEST(Clocks, TheCalendarPhaseDependsOnTheSeed) {
  std::vector<Nanos> phases;
  for (std::uint64_t seed = 1; seed <= 8; ++seed) phases.push_back(simulatedCalendarStart(seed) % kSecond);
  EXPECT_EQ(simulatedCalendarStart(3), simulatedCalendarStart(3));
  // unique finds equal neighbours only, so the phases are sorted first.
  std::sort(phases.begin(), phases.end());
  EXPECT_EQ(std::unique(phases.begin(), phases.end()), phases.end());
}

TEST_F(SimClocks, IdlePollsLeapButStopAtTheNextDeviceEvent) {
  std::vector<Nanos> ran;
  const Nanos due = 3 * kSecond + 123;
  kernel_.schedule(due, [&] { ran.push_back(kernel_.now()); });
  int polls = 0;
  while (ran.empty()) {
    platform::clock();
    ++polls;
  }
  EXPECT_EQ(ran, std::vector<Nanos>{due});
  // Crossing 3 seconds in fewer than 6200 polls takes an average of more than 0.48 ms a poll.
  EXPECT_LT(polls, 3100 * 2);
}

TEST_F(SimClocks, PollsWithActivityBetweenThemDoNotLeap) {
  platform::clock();
  const Nanos before = kernel_.now();
  for (int i = 0; i < 100; ++i) {
    // A changed activity count tells the next poll that the program is not idling, which holds it
    // to an ordinary step of at most kMaxStep.
    activity().portAccesses.fetch_add(1);
    platform::clock();
  }
  EXPECT_LE(kernel_.now() - before, 100 * SimKernel::kMaxStep);
}

TEST_F(SimClocks, LeapsStopAtTheNextScriptedKey) {
  const Nanos key = 700 * kMicrosecond + 5;
  setNextInputTime([key]() -> std::optional<Nanos> { return key; });
  while (kernel_.now() < key) platform::clock();
  setNextInputTime(nullptr);
  // The poll that passes the key may overshoot by less than one ordinary step; a leap across it
  // would land further on.
  EXPECT_LT(kernel_.now(), key + SimKernel::kMaxStep);
}

// The pause's hint on a real host: one sleep through to the tick it waits
// for, where the clock's polls alone would wake at each of the ticks
// between. Nothing else happens meanwhile, so nothing ends it sooner.
TEST(HostClocks, IdleUntilTickSleepsOnceThroughToItsTick) {
  runtime::HostKernel kernel;
  installKernel(&kernel);
  setNextInputTime(nullptr);
  // Eight ticks are about 0.44 seconds, long enough for several wakes if each tick between caused
  // one.
  const std::int32_t tick = platform::clock() + 8;
  const long before = tests::threadSleeps();
  platform::idleUntilTick(tick);
  const long slept = tests::threadSleeps() - before;
  EXPECT_GE(platform::clock(), tick);
  EXPECT_LE(slept, 1);
  // The kernel is a local object, so it is uninstalled before it goes out of scope.
  installKernel(nullptr);
}

}  // namespace
}  // namespace machine
