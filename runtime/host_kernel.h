// Real time for host mode. Device events and the host streams' reads and
// writes run on the machine thread, which holds the machine lock while it
// runs them and sleeps in one wait on the streams it serves (an epoll set),
// until the next event's time.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <limits>
#include <mutex>
#include <thread>
#include <vector>

#include "runtime/kernel.h"
#include "runtime/wake_descriptors.h"
#include "runtime/wakeup.h"

namespace runtime {

class HostKernel final : public Kernel {
 public:
  // Runs on the machine thread, machine lock held, with the poll events
  // (POLLIN, POLLOUT, POLLHUP, ...) its descriptor reported.
  using FdHandler = std::function<void(short revents)>;
  using WatchId = std::uint64_t;  // never 0
  // Runs on the machine thread, machine lock held, once what was due has
  // run and before it sleeps; it may release the lock meanwhile. True when
  // it did something: the thread then looks at what is due again.
  using IdleHook = std::function<bool(std::unique_lock<std::mutex>& machine)>;

  // What the machine thread asks the host for: a low real-time priority
  // (see preferRealTime), or the ordinary one.
  enum class Priority { RealTime, Ordinary };

  // Throws std::system_error when no eventfd or timer can be had.
  explicit HostKernel(Priority priority = Priority::RealTime);
  ~HostKernel() override;
  HostKernel(const HostKernel&) = delete;
  HostKernel& operator=(const HostKernel&) = delete;

  bool simulated() const override { return false; }
  Nanos now() const override;
  // The caller holds machineLock().
  EventId schedule(Nanos when, Event event) override;
  void cancel(EventId id) override;
  // Sleeps; the machine thread keeps the devices running meanwhile.
  void waitUntil(Nanos until) override;

  // Guards every device of the machine. Lock order: the CPU lock first.
  std::mutex& machineLock() { return lock_; }

  // Serves the non-blocking descriptor `fd`: `handler` runs whenever one of
  // `events` (none: the descriptor is left out) is ready. Machine lock held.
  // Throws std::system_error for a descriptor epoll cannot wait on (a
  // regular file), or one already watched.
  WatchId watch(int fd, short events, FdHandler handler);
  void setEvents(WatchId id, short events);
  // After this returns the handler does not run again and the machine
  // thread's wait holds no reference to the descriptor (which would keep
  // its flock), so it may be closed. Machine lock held.
  void unwatch(WatchId id);

  // Set once, before start().
  void setIdleHook(IdleHook hook) { idleHook_ = std::move(hook); }
  // Whether the caller is the machine thread.
  bool onMachineThread() const { return std::this_thread::get_id() == machineThread_; }

  // Woken by every interrupt taken and every key; the program's polls that
  // find nothing new wait on it instead of spinning.
  Wakeup& wakeup() { return wakeup_; }
  // Waits until woken, `fd` (unless -1) is readable, or `until`; returns at
  // once if wakeup().count() is no longer `seen`.
  void idle(std::uint32_t seen, Nanos until, int fd = -1) {
    wakeup_.wait(seen, epoch_ + std::chrono::nanoseconds(until), fd);
  }

  // Starts and stops the machine thread. stop() is idempotent.
  void start();
  void stop();
  // Asks the machine thread to stop, without waiting for it: any thread,
  // the machine thread itself included (from a handler it runs, say). No
  // lock held.
  void requestStop();

 private:
  struct Watch {
    WatchId id;
    int fd;
    short events;
    FdHandler handler;
  };

  void run();
  // Machine lock held: a sleeping machine thread looks again.
  void rouse();
  // Machine lock held, the machine thread asleep: it wakes at `when`, if
  // not sooner.
  void wakeAt(Nanos when);
  void sleep(std::unique_lock<std::mutex>& guard);
  // epoll_ctl on the set, `token` the event's data; throws on failure.
  void control(int operation, int fd, short events, std::uint64_t token);

  static constexpr Nanos kNever = std::numeric_limits<Nanos>::max();
  static constexpr Nanos kAwake = std::numeric_limits<Nanos>::min();

  const std::chrono::steady_clock::time_point epoch_;
  const Priority priority_;
  std::mutex lock_;
  // rouse()'s signal, and the timer of a deadline set while the machine
  // thread sleeps.
  WakeDescriptors wakeFds_;
  const int epoll_;  // the wake descriptors and the watched streams
  Scheduler scheduler_;
  std::vector<Watch> watches_;
  WatchId lastWatch_ = 0;
  IdleHook idleHook_;
  // The machine thread's deadline while it sleeps; kAwake while it runs
  // events (it looks at the scheduler and the watches again after each).
  Nanos sleepingUntil_ = kAwake;
  bool stopping_ = false;
  std::thread thread_;
  std::thread::id machineThread_;
  Wakeup wakeup_;
};

}  // namespace runtime
