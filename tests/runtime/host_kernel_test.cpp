#include "runtime/host_kernel.h"

#include <gtest/gtest.h>

#include <atomic>
#include <vector>

namespace runtime {

using runtime::HostKernel;
using runtime::kMillisecond;

namespace {

TEST(HostKernel, MachineThreadRunsEventsInOrderUnderTheMachineLock) {
  HostKernel k;
  k.start();
  std::vector<int> order;
  std::atomic<bool> done{false};
  {
    std::lock_guard guard(k.machineLock());
    const Nanos base = k.now();
    k.schedule(base + 2 * kMillisecond, [&] {
      order.push_back(2);
      done = true;
    });
    k.schedule(base + 1 * kMillisecond, [&] { order.push_back(1); });
  }
  while (!done) k.waitUntil(k.now() + kMillisecond);
  k.stop();
  EXPECT_EQ(order, (std::vector<int>{1, 2}));
}

}  // namespace
}  // namespace runtime
