/*
 * Runs a real HostKernel and checks what its machine thread does with scheduled events, its
 * scheduling class and watched descriptors. Each test starts the kernel, queues work while holding
 * machineLock, releases it, then waits with waitUntil until the callbacks have reported through
 * atomics.
 */
#include "runtime/host_kernel.h"

#include <gtest/gtest.h>

#include <poll.h>
#include <sched.h>
#include <sys/eventfd.h>
#include <unistd.h>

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
    // One hold of the lock covers both calls, so the later event is queued first and only the due
    // times can give the order 1, 2.
    std::lock_guard guard(k.machineLock());
    const Nanos base = k.now();
    k.schedule(base + 2 * kMillisecond, [&] {
      order.push_back(2);
      done = true;
    });
    k.schedule(base + 1 * kMillisecond, [&] { order.push_back(1); });
  }
  while (!done) k.waitUntil(k.now() + kMillisecond);
  // Stopped before order is read, as the vector itself is not atomic.
  k.stop();
  EXPECT_EQ(order, (std::vector<int>{1, 2}));
}

// A kernel asked for the ordinary priority keeps it, whatever the host
// would grant.
TEST(HostKernel, OrdinaryPriorityLeavesTheMachineThreadInTheOrdinaryClass) {
  HostKernel k(HostKernel::Priority::Ordinary);
  k.start();
  // -1 means not yet reported; SCHED_OTHER is 0 on Linux, so 0 could not serve.
  std::atomic<int> policy{-1};
  {
    std::lock_guard guard(k.machineLock());
    // sched_getscheduler(0) asks about the calling thread, so it has to run inside an event.
    k.schedule(k.now(), [&] { policy = sched_getscheduler(0); });
  }
  while (policy == -1) k.waitUntil(k.now() + kMillisecond);
  k.stop();
  EXPECT_EQ(policy, SCHED_OTHER);
}

// A watched descriptor is served on the machine thread, under the machine
// lock, only for the events asked for, and never once unwatched.
TEST(HostKernel, WatchedDescriptorsAreServedOnTheMachineThreadUntilUnwatched) {
  HostKernel k;
  k.start();
  const int fd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  ASSERT_GE(fd, 0);
  std::atomic<int> served{0};
  std::atomic<bool> onMachineThread{false};
  HostKernel::WatchId id = 0;
  {
    std::lock_guard guard(k.machineLock());
    id = k.watch(fd, 0, [&](short) {
      onMachineThread = k.onMachineThread();
      std::uint64_t count = 0;
      // Reading resets the eventfd's counter, so one write is served once.
      [[maybe_unused]] const ssize_t got = ::read(fd, &count, sizeof count);
      ++served;
    });
  }
  const std::uint64_t one = 1;
  ASSERT_EQ(::write(fd, &one, sizeof one), static_cast<ssize_t>(sizeof one));
  {
    // Not asked for yet: the readable descriptor waits.
    std::lock_guard guard(k.machineLock());
    // An empty event due within the wait below wakes the machine thread while the descriptor is
    // already readable.
    k.schedule(k.now() + 20 * kMillisecond, [] {});
  }
  k.waitUntil(k.now() + 50 * kMillisecond);
  EXPECT_EQ(served.load(), 0);
  {
    std::lock_guard guard(k.machineLock());
    // The earlier write is still unread, so asking for POLLIN is enough to have it served.
    k.setEvents(id, POLLIN);
  }
  for (int i = 0; i < 10000 && served.load() == 0; ++i) k.waitUntil(k.now() + kMillisecond);
  ASSERT_EQ(served.load(), 1);
  EXPECT_TRUE(onMachineThread.load());
  {
    std::lock_guard guard(k.machineLock());
    k.unwatch(id);
  }
  ASSERT_EQ(::write(fd, &one, sizeof one), static_cast<ssize_t>(sizeof one));
  k.waitUntil(k.now() + 50 * kMillisecond);
  EXPECT_EQ(served.load(), 1);
  // The callback refers to this test's locals and fd, so the thread stops before they go.
  k.stop();
  ::close(fd);
}

}  // namespace
}  // namespace runtime
