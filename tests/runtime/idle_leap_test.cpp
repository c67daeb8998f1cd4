#include "runtime/idle_leap.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <functional>
#include <optional>
#include <vector>

#include "machine/clocks.h"
#include "runtime/host_kernel.h"
#include "runtime/kernel.h"
#include "runtime/sim_kernel.h"
#include "tests/thread_sleeps.h"

namespace runtime {
namespace {

// A simulation kernel without preemption hook: time moves only when the
// idle rule lets it leap.
class IdleLeap : public ::testing::Test {
 protected:
  // The kernel is installed first because somethingHappened() already polls.
  IdleLeap() : kernel_(3) {
    installKernel(&kernel_);
    setNextInputTime(nullptr);
    somethingHappened();
  }
  // The destructor's body runs before kernel_ is destroyed, so the installed pointer is cleared
  // while it is still valid.
  ~IdleLeap() override { installKernel(nullptr); }

  // A port access: the next poll finds something new.
  void somethingHappened() {
    // The poll right after the count changes absorbs the change, so the run counted by the test
    // starts with its own first poll.
    ++activity().portAccesses;
    idlePoll(false);
  }
  // Polls `count` times; the time of each poll's end.
  std::vector<Nanos> poll(int count, NextChange changes = nullptr) {
    std::vector<Nanos> ends;
    for (int i = 0; i < count; ++i) {
      idlePoll(false, changes);
      ends.push_back(kernel_.now());
    }
    return ends;
  }

  SimKernel kernel_;
};

TEST_F(IdleLeap, APassingRunOfPollsLeavesTimeAlone) {
  // The pause's two clock readings and the key check with no pause.
  const auto ends = poll(kIdleStreak - 1);
  EXPECT_EQ(ends.back(), 0);
}

TEST_F(IdleLeap, AWaitLoopLeapsOnceItsRunIsLongEnough) {
  // The poll that completes the run is the first to leap, at index kIdleStreak - 1, and the one
  // after it leaps again without a new run.
  const auto ends = poll(kIdleStreak + 1);
  EXPECT_EQ(ends[kIdleStreak - 2], 0);
  EXPECT_EQ(ends[kIdleStreak - 1], kIdleLeap);
  EXPECT_EQ(ends[kIdleStreak], 2 * kIdleLeap);
}

TEST_F(IdleLeap, SomethingNewStartsTheRunAgain) {
  poll(kIdleStreak - 1);
  somethingHappened();
  // Had the run not started again, the first of these polls would have completed it and moved
  // time.
  EXPECT_EQ(poll(kIdleStreak - 1).back(), 0);
  idlePoll(true);  // a key found
  EXPECT_EQ(poll(kIdleStreak - 1).back(), 0);
}

Nanos changesAt300us(Nanos) { return 300 * kMicrosecond; }
Nanos changesAt5ms(Nanos) { return 5 * kMillisecond; }

TEST_F(IdleLeap, TheLeapStopsAtAKeyAClockChangeOrAnInterruptAndRunsEventsOnTheWay) {
  struct Case {
    const char* name;
    std::optional<Nanos> event;
    bool interrupts;  // whether the event leads to an interrupt
    std::optional<Nanos> key;
    NextChange changes;
    Nanos end;
  };
  // A quiet event runs but does not end the leap; an interrupt, a key or a clock change does. In
  // the last case the change at 300 us comes before the event at 400 us and the key at 500 us, so
  // time stops at 300 us and the event has not run.
  const Case cases[] = {
      {"nothing ahead", std::nullopt, false, std::nullopt, nullptr, kIdleLeap},
      {"quiet device event", 200 * kMicrosecond, false, std::nullopt, nullptr, kIdleLeap},
      {"interrupting event", 200 * kMicrosecond, true, std::nullopt, nullptr, 200 * kMicrosecond},
      {"scripted key", std::nullopt, false, 100 * kMicrosecond, nullptr, 100 * kMicrosecond},
      {"clock change", std::nullopt, false, std::nullopt, &changesAt300us, 300 * kMicrosecond},
      {"distant clock change", std::nullopt, false, std::nullopt, &changesAt5ms, 5 * kMillisecond},
      {"first of all", 400 * kMicrosecond, true, 500 * kMicrosecond, &changesAt300us,
       300 * kMicrosecond},
  };
  for (const Case& c : cases) {
    // A fresh kernel puts each case back at time 0, so the table's times are absolute.
    SimKernel k(3);
    installKernel(&k);
    std::optional<Nanos> ran;
    if (c.event) {
      k.schedule(*c.event, [&] {
        ran = k.now();
        if (c.interrupts) ++activity().interrupts;
      });
    }
    setNextInputTime([&] { return c.key; });
    somethingHappened();
    // Exactly one full run, so there is a single leap to measure.
    poll(kIdleStreak, c.changes);
    EXPECT_EQ(k.now(), c.end) << c.name;
    if (c.event && *c.event <= c.end) {
      EXPECT_EQ(ran, c.event) << c.name;
    } else {
      EXPECT_FALSE(ran.has_value()) << c.name;
    }
  }
}

// On a terminal the keyboard is descriptor 0: a key on it ends a host-mode
// idle sleep at once, the pause's hint and a run of empty polls alike,
// rather than the clock's next change or the backstop. A key that came just
// before the sleep began (after the poll that found nothing) is one the
// sleep must not start on; a pipe stands for the terminal.
TEST(HostIdle, AKeyOnTheInputDescriptorEndsTheSleepAtOnce) {
  struct Case {
    const char* name;
    std::function<void(HostKernel&)> wait;
  };
  const Case cases[] = {
      {"the pause's hint", [](HostKernel& k) { idleUntil(k.now() + kIdleSleep); }},
      {"a run of empty polls",
       [](HostKernel&) {
         for (int i = 0; i <= kIdleStreak; ++i) idlePoll(false);
       }},
  };
  for (const Case& c : cases) {
    HostKernel kernel;
    installKernel(&kernel);
    setNextInputTime(nullptr);
    int keyboard[2];
    ASSERT_EQ(::pipe(keyboard), 0);
    setInputDescriptor(keyboard[0]);
    ASSERT_EQ(::write(keyboard[1], "x", 1), 1);
    ++activity().portAccesses;  // a poll before found something: the run starts here
    idlePoll(false);
    const long before = tests::threadSleeps();
    c.wait(kernel);
    EXPECT_EQ(tests::threadSleeps() - before, 0) << c.name;
    setInputDescriptor(-1);
    ::close(keyboard[0]);
    ::close(keyboard[1]);
    installKernel(nullptr);
  }
}

TEST(Clocks, EachClockChangesExactlyAtTheTimeGiven) {
  // The start lies 123'456'789 ns into a second, so the first calendar second ends at t =
  // 876'543'211 and not at a whole second of t.
  machine::setCalendarStart(1'704'067'200 * kSecond + 123'456'789);
  for (Nanos t = 0; t < 3 * kSecond; t += 7'777'777) {
    const Nanos tick = machine::nextTickAfter(t);
    EXPECT_GT(tick, t);
    EXPECT_EQ(machine::ticksAfter(tick - 1), machine::ticksAfter(t)) << t;
    EXPECT_EQ(machine::ticksAfter(tick), machine::ticksAfter(t) + 1) << t;
    const Nanos second = machine::nextSecondAfter(t);
    const Nanos start = 1'704'067'200 * kSecond + 123'456'789;
    EXPECT_GT(second, t);
    // One nanosecond earlier is still the old second, which shows that the time given is the first
    // of the new one.
    EXPECT_EQ((start + second - 1) / kSecond, (start + t) / kSecond) << t;
    EXPECT_EQ((start + second) / kSecond, (start + t) / kSecond + 1) << t;
  }
  // The calendar start outlives this test, so it is put back to 0.
  machine::setCalendarStart(0);
}

}  // namespace
}  // namespace runtime
