#include "runtime/host_kernel.h"

#include <poll.h>
#include <sys/epoll.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

#include "runtime/real_time.h"

namespace runtime {

namespace {

// What an epoll event carries for the two wake descriptors; a watch's is
// its id, never 0.
constexpr std::uint64_t kWakeEvent = 0;
constexpr std::uint64_t kWakeTimer = ~std::uint64_t{0};

// The poll events and epoll's have the same values.
static_assert(POLLIN == EPOLLIN && POLLOUT == EPOLLOUT && POLLERR == EPOLLERR &&
              POLLHUP == EPOLLHUP && POLLPRI == EPOLLPRI);

}  // namespace

HostKernel::HostKernel(Priority priority)
    : epoch_(std::chrono::steady_clock::now()), priority_(priority),
      epoll_(::epoll_create1(EPOLL_CLOEXEC)) {
  if (epoll_ < 0) throw std::system_error(errno, std::generic_category(), "epoll_create1");
  control(EPOLL_CTL_ADD, wakeFds_.event(), POLLIN, kWakeEvent);
  control(EPOLL_CTL_ADD, wakeFds_.timer(), POLLIN, kWakeTimer);
}

HostKernel::~HostKernel() {
  stop();
  ::close(epoll_);
}

void HostKernel::control(int operation, int fd, short events, std::uint64_t token) {
  epoll_event event{};
  event.events = static_cast<std::uint16_t>(events);
  event.data.u64 = token;
  if (::epoll_ctl(epoll_, operation, fd, &event) != 0) {
    throw std::system_error(errno, std::generic_category(), "epoll_ctl");
  }
}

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
  // Registered and, with no events asked for, taken out again: a
  // descriptor that epoll cannot wait on is refused here, not later.
  control(EPOLL_CTL_ADD, fd, events, id);
  if (events == 0) control(EPOLL_CTL_DEL, fd, 0, id);
  watches_.push_back(Watch{id, fd, events, std::move(handler)});
  return id;
}

void HostKernel::setEvents(WatchId id, short events) {
  for (Watch& watch : watches_) {
    if (watch.id != id || watch.events == events) continue;
    // Left out with none: a hung-up descriptor would report it at once,
    // again and again, whatever was asked for.
    const int operation = watch.events == 0 ? EPOLL_CTL_ADD
                          : events == 0     ? EPOLL_CTL_DEL
                                            : EPOLL_CTL_MOD;
    control(operation, watch.fd, events, id);
    watch.events = events;
  }
}

void HostKernel::unwatch(WatchId id) {
  const auto found = std::find_if(watches_.begin(), watches_.end(),
                                  [id](const Watch& watch) { return watch.id == id; });
  if (found == watches_.end()) return;
  // The epoll set holds no reference to the descriptor, so that once it is
  // out of the set it may be closed; the handler of an event the machine
  // thread has already taken is looked up by its id, and not found.
  if (found->events != 0) control(EPOLL_CTL_DEL, found->fd, 0, id);
  watches_.erase(found);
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

// One wait on the epoll set (the wake-up descriptors and every watched
// stream), until the next event is due; the lock is released meanwhile.
// Unlike a poll, the wait asks no stream whether it is ready: a pty asked
// so flushes its pending input work each time, under a lock all ptys
// share, and with hundreds of lines at once that was about a sixth of a
// program's CPU.
void HostKernel::sleep(std::unique_lock<std::mutex>& guard) {
  sleepingUntil_ = scheduler_.empty() ? kNever : scheduler_.nextDue();
  timespec timeout{};
  timespec* limit = nullptr;
  if (sleepingUntil_ != kNever) {
    const Nanos left = std::max<Nanos>(0, sleepingUntil_ - now());
    timeout = timespecOf(std::chrono::nanoseconds(left));
    limit = &timeout;
  }
  guard.unlock();
  epoll_event ready[16];
  const int count = ::epoll_pwait2(epoll_, ready, 16, limit, nullptr);
  guard.lock();
  sleepingUntil_ = kAwake;
  for (int i = 0; i < count; ++i) {
    const std::uint64_t token = ready[i].data.u64;
    if (token == kWakeEvent || token == kWakeTimer) {
      WakeDescriptors::drain(token == kWakeEvent ? wakeFds_.event() : wakeFds_.timer());
      continue;
    }
    const auto found = std::find_if(watches_.begin(), watches_.end(),
                                    [token](const Watch& watch) { return watch.id == token; });
    if (found == watches_.end()) continue;  // unwatched meanwhile
    // A copy: the handler may unwatch itself.
    const FdHandler handler = found->handler;
    handler(static_cast<short>(ready[i].events));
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
