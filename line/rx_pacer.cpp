#include "line/rx_pacer.h"

#include <algorithm>
#include <mutex>
#include <utility>

namespace line {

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
    // unless the one before it still occupies the wire.
    pending_ = kernel_.schedule(std::max(kernel_.now(), lineFreeAt_), [this] { deliver(); });
  }
  return taken;
}

void RxPacer::deliver() {
  pending_ = 0;
  if (held_.empty()) return;
  const bool wasFull = room() == 0;
  Character character;
  character.value = held_.front();
  character.framing = framing_;
  held_.pop_front();
  uart_->receiveCharacter(character);
  lineFreeAt_ = kernel_.now() + framing_.characterTime();
  if (!held_.empty()) pending_ = kernel_.schedule(lineFreeAt_, [this] { deliver(); });
  if (wasFull && roomFreed_) roomFreed_();
}

}  // namespace line
