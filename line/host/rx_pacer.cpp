#include "line/host/rx_pacer.h"

#include <algorithm>
#include <mutex>
#include <utility>

namespace line {

using platform::Character;

namespace {

// A machine thread that wakes late catches up by handing over the next
// characters sooner, so that the average is the wire rate; but by no more
// than this many character times, so that a stall does not become a burst
// that overruns the FIFO.
constexpr runtime::Nanos kMaxLag = 4;
// A full receiver is waited for this many character times before the next
// character goes in anyway: long enough for a host thread's hiccup, short
// enough that a driver that has stopped draining still sees its overrun.
constexpr runtime::Nanos kMaxHold = 64;

}  // namespace

RxPacer::RxPacer(runtime::HostKernel& kernel, std::size_t capacity,
                 std::function<void()> roomFreed)
    : kernel_(kernel), capacity_(capacity), roomFreed_(std::move(roomFreed)) {}

RxPacer::~RxPacer() {
  std::lock_guard guard(kernel_.machineLock());
  if (pending_ != 0) kernel_.cancel(pending_);
}

std::size_t RxPacer::push(const std::uint8_t* data, std::size_t size, runtime::Nanos arrived) {
  const std::size_t taken = std::min(size, room());
  const runtime::Nanos now = kernel_.now();
  for (std::size_t i = 0; i < taken; ++i) held_.push_back(Held{data[i], arrived});
  // From here, on the reader's thread: a peer that writes as each character
  // ends, or a burst the FIFO can take, then costs the machine thread no
  // wake-up of its own.
  if (taken > 0 && pending_ == 0 && uart_ != nullptr) handOver(now);
  return taken;
}

std::string RxPacer::heldBytes() const {
  std::string bytes;
  for (const Held& held : held_) bytes += static_cast<char>(held.value);
  return bytes;
}

runtime::Nanos RxPacer::quietUntil() const {
  if (!held_.empty() || uart_ == nullptr) return 0;
  const runtime::Nanos until = uart_->quietUntil();
  // Just before it, so that the read runs before the receiver's own wake at
  // that time; on a late machine thread what it reads still goes in at its
  // wire times, ahead of the time-out they put off.
  return until != 0 ? until - 1 : 0;
}

void RxPacer::schedule(runtime::Nanos due) {
  pending_ = kernel_.schedule(due, [this] {
    pending_ = 0;
    handOver(kernel_.now());
  });
}

// Each character is taken at the later of its arrival at the host (its stop
// bit has just ended) and the end of the one before it on the wire. Those
// the UART can take ahead without any risk of overrun go in at once with
// those end times, the rest wait in an event at the last one's end; one
// that may need the driver goes in as its stop bit ends.
void RxPacer::handOver(runtime::Nanos now) {
  if (held_.empty()) return;
  const runtime::Nanos time = framing_.characterTime();
  const bool wasFull = room() == 0;
  // The last of those the UART would take ahead is the first that may need
  // the driver: it goes in on time, where a full receiver on a late host is
  // waited for rather than overrun.
  std::size_t ahead = uart_->arrivalsAhead();
  ahead = ahead > 0 ? ahead - 1 : 0;
  if (ahead == 0) {
    const runtime::Nanos due = nextDue(held_.front().arrived, now, time);
    if (due > now) {
      schedule(due);
      return;
    }
    if (uart_->receiverFull()) {
      if (fullSince_ < 0) fullSince_ = now;
      if (now - fullSince_ < kMaxHold * time) {
        schedule(now + time);
        return;
      }
    }
    fullSince_ = -1;
    ahead = 1;
  }
  for (; ahead > 0 && !held_.empty(); --ahead) {
    lastDue_ = nextDue(held_.front().arrived, now, time);
    Character character;
    character.value = held_.front().value;
    character.framing = framing_;
    character.end = lastDue_;
    held_.pop_front();
    uart_->receiveCharacter(character);
  }
  if (!held_.empty()) schedule(std::max(lastDue_, now));
  if (wasFull && roomFreed_) roomFreed_();
}

runtime::Nanos RxPacer::nextDue(runtime::Nanos arrived, runtime::Nanos now,
                                runtime::Nanos time) const {
  // A machine thread that wakes late catches up, but by no more than
  // kMaxLag character times, so that a stall does not become a burst.
  return std::max({arrived, lastDue_ + time, now - kMaxLag * time});
}

}  // namespace line
