#include "line/rx_pacer.h"

#include <algorithm>
#include <mutex>
#include <utility>

namespace line {
namespace {

// A machine thread that wakes late catches up by handing over the next
// characters sooner, so that the average is the wire rate; but by no more
// than this many character times, so that a stall does not become a burst
// that overruns the FIFO.
constexpr machine::Nanos kMaxLag = 4;
// A full receiver is waited for this many character times before the next
// character goes in anyway: long enough for a host thread's hiccup, short
// enough that a driver that has stopped draining still sees its overrun.
constexpr machine::Nanos kMaxHold = 64;

}  // namespace

RxPacer::RxPacer(machine::HostKernel& kernel, std::size_t capacity,
                 std::function<void()> roomFreed)
    : kernel_(kernel), capacity_(capacity), roomFreed_(std::move(roomFreed)) {}

RxPacer::~RxPacer() {
  std::lock_guard guard(kernel_.machineLock());
  if (pending_ != 0) kernel_.cancel(pending_);
}

std::size_t RxPacer::push(const std::uint8_t* data, std::size_t size) {
  const std::size_t taken = std::min(size, room());
  held_.insert(held_.end(), data, data + taken);
  if (taken > 0 && pending_ == 0 && uart_ != nullptr) {
    // A character that reaches the host now has just finished its stop bit,
    // unless the one before it still occupies the wire. One with the wire
    // free goes in from here: a peer that writes as each character ends
    // would otherwise cost the machine thread a wake-up per character.
    const machine::Nanos now = kernel_.now();
    const machine::Nanos due = std::max(now, lastDue_ + framing_.characterTime());
    if (due == now) {
      deliver(due);
    } else {
      schedule(due);
    }
  }
  return taken;
}

void RxPacer::schedule(machine::Nanos due) {
  pending_ = kernel_.schedule(due, [this, due] { deliver(due); });
}

void RxPacer::deliver(machine::Nanos due) {
  pending_ = 0;
  if (held_.empty()) return;
  const machine::Nanos time = framing_.characterTime();
  const machine::Nanos now = kernel_.now();
  if (uart_->receiverFull()) {
    if (fullSince_ < 0) fullSince_ = now;
    if (now - fullSince_ < kMaxHold * time) {
      schedule(now + time);
      return;
    }
  }
  fullSince_ = -1;
  lastDue_ = due;
  const bool wasFull = room() == 0;
  Character character;
  character.value = held_.front();
  character.framing = framing_;
  held_.pop_front();
  uart_->receiveCharacter(character);
  if (!held_.empty()) schedule(std::max(due + time, now - kMaxLag * time));
  if (wasFull && roomFreed_) roomFreed_();
}

}  // namespace line
