#include "platform/shared.h"

#include <gtest/gtest.h>

#include <barrier>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "runtime/sim_kernel.h"

namespace platform {
namespace {

struct Operation {
  std::string name;
  std::function<std::uint8_t(Shared<std::uint8_t>&)> apply;  // returns what the call returns
  std::uint8_t returned;                                     // from a field holding 0x35
  std::uint8_t after;
};

const Operation kOperations[] = {
    {"load", [](Shared<std::uint8_t>& f) { return f.load(); }, 0x35, 0x35},
    {"store", [](Shared<std::uint8_t>& f) { f.store(0x4A); return std::uint8_t{0}; }, 0x00, 0x4A},
    {"exchange", [](Shared<std::uint8_t>& f) { return f.exchange(0x4A); }, 0x35, 0x4A},
    {"fetchOr", [](Shared<std::uint8_t>& f) { return f.fetchOr(0xC0); }, 0x35, 0xF5},
    {"fetchAnd", [](Shared<std::uint8_t>& f) { return f.fetchAnd(0x0F); }, 0x35, 0x05},
};

// Host mode's atomics and simulation mode's single-thread forms give the
// same results, and each access is exactly one preemption point.
TEST(Shared, EachOperationGivesTheSameResultInBothModes) {
  for (const bool simulated : {false, true}) {
    for (const Operation& op : kOperations) {
      runtime::SimKernel kernel(3);
      if (simulated) kernel.attachPreemptionHook();
      int points = 0;
      kernel.setInterruptCheck([&] { ++points; });
      Shared<std::uint8_t> field(0x35);
      const std::uint8_t returned = op.apply(field);
      const std::string what = op.name + (simulated ? " simulated" : " host");
      EXPECT_EQ(returned, op.returned) << what;
      EXPECT_EQ(points, simulated ? 1 : 0) << what;
      kernel.setInterruptCheck([] {});
      EXPECT_EQ(field.load(), op.after) << what;
    }
  }
}

// A handler taken at an access's preemption point runs before the access:
// a read-modify-write of the caller applies on top of the handler's change
// and returns the value the handler left, so neither update is lost.
TEST(Shared, AHandlerAtTheAccessPointRunsBeforeTheAccess) {
  runtime::SimKernel kernel(3);
  kernel.attachPreemptionHook();
  Shared<std::uint8_t> field(0x01);
  std::function<void()> handler;
  kernel.setInterruptCheck([&] {
    if (!handler) return;
    const std::function<void()> once = std::move(handler);
    handler = nullptr;
    once();  // its own accesses take no handler
  });

  handler = [&] { field.fetchOr(0x80); };
  EXPECT_EQ(field.fetchOr(0x02), 0x81);
  EXPECT_EQ(field.load(), 0x83);

  handler = [&] { field.store(0x3C); };
  EXPECT_EQ(field.fetchAnd(0x0F), 0x3C);
  EXPECT_EQ(field.load(), 0x0C);

  handler = [&] { field.fetchOr(0x40); };
  EXPECT_EQ(field.exchange(0x10), 0x4C);
  EXPECT_EQ(field.load(), 0x10);

  handler = [&] { field.store(0x77); };
  EXPECT_EQ(field.load(), 0x77);
}

// Host mode's handler runs on another thread: read-modify-writes that meet
// lose no update. Each round, four threads set their own bit at once.
TEST(Shared, HostModeReadModifyWritesFromThreadsLoseNoUpdate) {
  constexpr int kThreads = 4;
  constexpr int kRounds = 2000;
  Shared<std::uint8_t> field;
  std::barrier sync(kThreads);
  std::vector<int> lost(kThreads, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      const auto bit = static_cast<std::uint8_t>(1u << t);
      for (int round = 0; round < kRounds; ++round) {
        sync.arrive_and_wait();
        field.fetchOr(bit);
        sync.arrive_and_wait();
        if (field.load() != 0x0F) ++lost[t];
        sync.arrive_and_wait();
        if (t == 0) field.store(0);
        sync.arrive_and_wait();
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(lost[t], 0) << "thread " << t;
}

}  // namespace
}  // namespace platform
