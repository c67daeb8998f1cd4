#include "runtime/wakeup.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <thread>

namespace runtime {
namespace {

// Far enough that a wait ended by it shows up as a failed expectation, not
// as a slow pass.
Wakeup::Deadline far() { return std::chrono::steady_clock::now() + std::chrono::seconds(60); }

// Setting the timer again clears an expiry a poll has already reported, so
// the drain after that poll may find nothing: it must not block there. And
// no program the process starts keeps them.
TEST(WakeDescriptors, BothAreNonBlockingAndCloseOnExec) {
  const WakeDescriptors fds;
  for (const int fd : {fds.event(), fds.timer()}) {
    EXPECT_NE(::fcntl(fd, F_GETFL) & O_NONBLOCK, 0) << (fd == fds.event() ? "event" : "timer");
    EXPECT_NE(::fcntl(fd, F_GETFD) & FD_CLOEXEC, 0) << (fd == fds.event() ? "event" : "timer");
  }
}

TEST(Wakeup, AWakeBeforeTheWaitEndsItAtOnce) {
  Wakeup wakeup;
  const auto seen = wakeup.count();
  wakeup.wake();
  EXPECT_TRUE(wakeup.wait(seen, far()));
}

std::atomic<bool> caught{false};
void noteCaught(int) { caught = true; }

// A stop signal's handler only notes it: the program must get back to its
// loop to see the note, not sleep on to the deadline.
TEST(Wakeup, ASignalCaughtOnTheWaitingThreadEndsTheWait) {
  struct sigaction action = {};
  action.sa_handler = &noteCaught;  // no SA_RESTART
  struct sigaction saved = {};
  ASSERT_EQ(sigaction(SIGUSR2, &action, &saved), 0);
  Wakeup wakeup;
  const pthread_t waiter = pthread_self();
  std::atomic<bool> done{false};
  std::thread sender([&] {
    // Again until the wait has ended: the first may come before it starts.
    while (!done) {
      pthread_kill(waiter, SIGUSR2);
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  });
  const bool ended = wakeup.wait(wakeup.count(), far());
  done = true;
  sender.join();
  EXPECT_TRUE(ended);  // not by the deadline
  EXPECT_TRUE(caught);
  sigaction(SIGUSR2, &saved, nullptr);
}

TEST(Wakeup, AWakeFromAnotherThreadEndsTheWait) {
  Wakeup wakeup;
  const auto seen = wakeup.count();
  std::thread waker([&] { wakeup.wake(); });
  EXPECT_TRUE(wakeup.wait(seen, far()));
  waker.join();
  EXPECT_NE(wakeup.count(), seen);
}

TEST(Wakeup, AReadableDescriptorEndsTheWait) {
  Wakeup wakeup;
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  ASSERT_EQ(write(fds[1], "k", 1), 1);
  EXPECT_TRUE(wakeup.wait(wakeup.count(), far(), fds[0]));
  close(fds[0]);
  close(fds[1]);
}

TEST(Wakeup, WithoutAnEventTheDeadlineEndsTheWait) {
  Wakeup wakeup;
  const auto seen = wakeup.count();
  EXPECT_FALSE(wakeup.wait(seen, std::chrono::steady_clock::now() + std::chrono::milliseconds(1)));
  EXPECT_EQ(wakeup.count(), seen);
}

// Short waits end on poll's time-out, long ones on a timer; neither may end
// before its deadline, and a timer armed for a wait that a wake ended, and
// that fired later, must not end the next one early.
TEST(Wakeup, TheDeadlineEndsTheWaitNoSoonerThanItsTime) {
  using std::chrono::milliseconds;
  Wakeup wakeup;
  for (const auto length : {milliseconds(0), milliseconds(1), milliseconds(3), milliseconds(30)}) {
    SCOPED_TRACE(length.count());
    // Armed, then ended by a wake (or, on a busy host, by its deadline);
    // the timer fires meanwhile.
    auto seen = wakeup.count();
    std::thread waker([&] { wakeup.wake(); });
    wakeup.wait(seen, std::chrono::steady_clock::now() + milliseconds(2));
    waker.join();
    std::this_thread::sleep_for(milliseconds(3));

    seen = wakeup.count();
    const auto deadline = std::chrono::steady_clock::now() + length;
    EXPECT_FALSE(wakeup.wait(seen, deadline));
    EXPECT_GE(std::chrono::steady_clock::now(), deadline);
  }
}

TEST(Wakeup, ManyWakesAcrossThreadsNeverLeaveAWaiterAsleep) {
  // Each round the waiter must be released by the waker's one wake, however
  // the two threads interleave.
  Wakeup wakeup;
  constexpr int kRounds = 2000;
  std::atomic<int> round{-1};
  std::thread waker([&] {
    for (int i = 0; i < kRounds; ++i) {
      while (round.load() != i) std::this_thread::yield();
      wakeup.wake();
    }
  });
  for (int i = 0; i < kRounds; ++i) {
    const auto seen = wakeup.count();
    round.store(i);
    ASSERT_TRUE(wakeup.wait(seen, far())) << "round " << i;
  }
  waker.join();
}

}  // namespace
}  // namespace runtime
