#include "runtime/scheduler.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <utility>
#include <vector>

namespace runtime {
namespace {

// Events run in time order, those due at the same time in the order they
// were scheduled, whatever the order of scheduling; a cancelled one never.
TEST(Scheduler, RunsInTimeOrderAndTiesInScheduleOrder) {
  struct Case {
    std::vector<Nanos> times;  // in the order scheduled
    std::vector<std::size_t> cancelled;
  };
  const Case cases[] = {
      {{5, 3, 8, 1}, {}},
      {{1, 2, 3, 4, 5}, {}},
      {{5, 4, 3, 2, 1}, {}},
      {{2, 2, 2, 2}, {1}},
      {{7, 3, 7, 3, 9, 3, 7, 1, 9}, {0, 5}},
      {{4, 9, 4, 1, 9, 1, 4}, {6}},
  };
  for (const Case& c : cases) {
    Scheduler scheduler;
    std::vector<std::size_t> ran;
    std::vector<Scheduler::EventId> ids;
    for (std::size_t i = 0; i < c.times.size(); ++i) {
      ids.push_back(scheduler.schedule(c.times[i], [&ran, i] { ran.push_back(i); }));
    }
    for (std::size_t i : c.cancelled) scheduler.cancel(ids[i]);

    std::vector<std::size_t> expected;
    for (std::size_t i = 0; i < c.times.size(); ++i) {
      if (std::find(c.cancelled.begin(), c.cancelled.end(), i) == c.cancelled.end()) expected.push_back(i);
    }
    std::stable_sort(expected.begin(), expected.end(),
                     [&](std::size_t a, std::size_t b) { return c.times[a] < c.times[b]; });

    Scheduler::Event event;
    for (Nanos now = 0; now <= 10; ++now) {
      while (scheduler.popDue(now, event)) event();
    }
    EXPECT_TRUE(scheduler.empty());
    EXPECT_EQ(ran, expected) << "case of " << c.times.size() << " events";
  }
}

}  // namespace
}  // namespace runtime
