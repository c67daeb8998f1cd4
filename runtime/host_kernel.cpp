#include "runtime/host_kernel.h"

#include <poll.h>
#include <sys/prctl.h>

#include <algorithm>

#include "runtime/real_time.h"

namespace runtime {

HostKernel::HostKernel(Priority priority)
    : epoch_(std::chrono::steady_clock::now()), priority_(priority) {}

HostKernel::~HostKernel() { stop(); }

Nanos HostKernel::now() const {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() -
                                                              epoch_)
      .count();
}

void HostKernel::rouse() {
  if (sleepingUntil_ == kAwake) return;
  sleepingUntil_ = kAwake;  // once is enough until it sleeps again
  wakeFds_.signal();
}

void HostKernel::wakeAt(Nanos when) {
  wakeFds_.armTimer(epoch_ + std::chrono::nanoseconds(when));
  sleepingUntil_ = when;
}

HostKernel::EventId HostKernel::schedule(Nanos when, Event event) {
  const EventId id = scheduler_.schedule(when, std::move(event));
  // Only an event before the machine thread's own deadline needs it awake
  // sooner: one that replaces a later event (a receive time-out moved on by
  // each character) would otherwise cost a wake-up each time. It is woken
  // then, by the timer, rather than now only to sleep again until then: a
  // character the program writes costs the machine thread one wake-up, at
  // its stop bit's end.
  if (when < sleepingUntil_) wakeAt(when);
  return id;
}

void HostKernel::cancel(EventId id) { scheduler_.cancel(id); }

void HostKernel::waitUntil(Nanos until) {
  std::this_thread::sleep_until(epoch_ + std::chrono::nanoseconds(until));
}

HostKernel::WatchId HostKernel::watch(int fd, short events, FdHandler handler) {
  const WatchId id = ++lastWatch_;
  watches_.push_back(Watch{id, fd, events, std::move(handler)});
  if (events != 0) rouse();
  return id;
}

void HostKernel::setEvents(WatchId id, short events) {
  for (Watch& watch : watches_) {
    if (watch.id != id || watch.events == events) continue;
    watch.events = events;
    rouse();
  }
}

void HostKernel::unwatch(WatchId id) {
  const auto erased = std::erase_if(watches_, [id](const Watch& watch) { return watch.id == id; });
  if (erased == 0 || !polling_ || onMachineThread()) return;
  // A poll in progress holds a reference to each descriptor it waits on
  // until it returns.
  rouse();
  std::unique_lock held(lock_, std::adopt_lock);
  const std::uint64_t round = polls_;
  pollReturned_.wait(held, [&] { return polls_ != round; });
  held.release();
}

void HostKernel::start() {
  if (thread_.joinable()) return;
  std::lock_guard guard(lock_);
  thread_ = std::thread([this] { run(); });
  machineThread_ = thread_.get_id();
}

void HostKernel::requestStop() {
  std::lock_guard guard(lock_);
  stopping_ = true;
  rouse();
}

void HostKernel::stop() {
  requestStop();
  if (thread_.joinable()) thread_.join();
}

// One poll of the wake-up descriptor and every watched stream, until the
// next event is due; the lock is released meanwhile.
void HostKernel::sleep(std::unique_lock<std::mutex>& guard) {
  thread_local std::vector<pollfd> fds;
  thread_local std::vector<WatchId> ids;
  fds.assign({pollfd{wakeFds_.event(), POLLIN, 0}, pollfd{wakeFds_.timer(), POLLIN, 0}});
  ids.assign(2, 0);
  for (const Watch& watch : watches_) {
    if (watch.events == 0) continue;
    fds.push_back(pollfd{watch.fd, watch.events, 0});
    ids.push_back(watch.id);
  }
  sleepingUntil_ = scheduler_.empty() ? kNever : scheduler_.nextDue();
  timespec timeout{};
  timespec* limit = nullptr;
  if (sleepingUntil_ != kNever) {
    const Nanos left = std::max<Nanos>(0, sleepingUntil_ - now());
    timeout = timespecOf(std::chrono::nanoseconds(left));
    limit = &timeout;
  }
  polling_ = true;
  guard.unlock();
  const int ready = ppoll(fds.data(), fds.size(), limit, nullptr);
  guard.lock();
  polling_ = false;
  ++polls_;
  pollReturned_.notify_all();
  sleepingUntil_ = kAwake;
  if (ready <= 0) return;
  for (std::size_t i = 0; i < 2; ++i) {
    if ((fds[i].revents & POLLIN) != 0) WakeDescriptors::drain(fds[i].fd);
  }
  for (std::size_t i = 2; i < fds.size(); ++i) {
    if (fds[i].revents == 0) continue;
    const auto found = std::find_if(watches_.begin(), watches_.end(),
                                    [id = ids[i]](const Watch& watch) { return watch.id == id; });
    if (found == watches_.end()) continue;  // unwatched meanwhile
    // A copy: the handler may unwatch itself.
    const FdHandler handler = found->handler;
    handler(fds[i].revents);
  }
}

void HostKernel::run() {
  // Device events keep wire time: the default timer slack of 50 us would
  // make each one late by about that much, a tenth of a character at 19200
  // baud, and back-to-back characters would add it up.
  prctl(PR_SET_TIMERSLACK, 1UL);
  if (priority_ == Priority::RealTime) preferRealTime();
  std::unique_lock guard(lock_);
  while (!stopping_) {
    Event event;
    if (scheduler_.popDue(now(), event)) {
      event();
      continue;
    }
    if (idleHook_ && idleHook_(guard)) continue;
    sleep(guard);
  }
}

}  // namespace runtime
