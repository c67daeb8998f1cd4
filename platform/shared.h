// State shared between the main program and an interrupt handler.
//
// Every access is one atomic operation, and in simulation mode also a point
// where the simulated CPU may take an interrupt, so that the handler can run
// between any two accesses, as it can on the real machine.
#pragma once

#include <atomic>
#include <concepts>
#include <type_traits>

#include "runtime/preemption.h"

namespace platform {

// A point where the simulated CPU may take an interrupt; free in host mode.
inline void preemptionPoint() {
  if (runtime::preempting != nullptr) runtime::preempting->preempt();
}

template <typename T>
class Shared {
  static_assert(std::atomic<T>::is_always_lock_free);

 public:
  constexpr Shared() noexcept : value_{} {}
  constexpr explicit Shared(T value) noexcept : value_{value} {}
  Shared(const Shared&) = delete;
  Shared& operator=(const Shared&) = delete;

  T load() const {
    preemptionPoint();
    return value_.load();
  }
  void store(T value) {
    preemptionPoint();
    value_.store(value);
  }
  T exchange(T value) {
    preemptionPoint();
    return value_.exchange(value);
  }
  T fetchOr(T bits)
    requires std::integral<T>
  {
    preemptionPoint();
    return value_.fetch_or(bits);
  }
  T fetchAnd(T bits)
    requires std::integral<T>
  {
    preemptionPoint();
    return value_.fetch_and(bits);
  }

 private:
  std::atomic<T> value_;
};

}  // namespace platform
