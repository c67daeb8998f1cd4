// A UART's FIFO: a ring of at most 64 entries whose usable depth the FIFO
// control register selects (1 in 16450 mode).
#pragma once

#include <array>
#include <cstddef>

namespace machine {

template <typename Entry>
class UartFifo {
 public:
  static constexpr std::size_t kCapacity = 64;

  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  const Entry& front() const { return entries_[head_]; }
  const Entry& back() const { return entries_[(head_ + size_ - 1) % kCapacity]; }
  void push(const Entry& entry) {
    entries_[(head_ + size_) % kCapacity] = entry;
    ++size_;
  }
  Entry pop() {
    Entry entry = entries_[head_];
    head_ = (head_ + 1) % kCapacity;
    --size_;
    return entry;
  }
  // The most recent entry, replaced: a 16450's holding register overwritten.
  void replaceBack(const Entry& entry) { entries_[(head_ + size_ - 1) % kCapacity] = entry; }
  void clear() { head_ = size_ = 0; }

 private:
  std::array<Entry, kCapacity> entries_{};
  std::size_t head_ = 0;
  std::size_t size_ = 0;
};

}  // namespace machine
