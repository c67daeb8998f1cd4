// State shared between the main program and an interrupt handler.
//
// Every access is one atomic operation, and in simulation mode also a point
// where the simulated CPU may take an interrupt, so that the handler can run
// between any two accesses, as it can on the real machine.
//
// Simulation mode runs the program, its handler and the devices on one
// thread, so there each access only has to be indivisible with respect to
// the handler, which runs at the preemption point before it: plain loads
// and stores do, and no locked instruction is needed. Host mode's handler
// runs on another thread and keeps the sequentially consistent operations.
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
    if (runtime::SimKernel* sim = runtime::preempting) {
      sim->preempt();
      return value_.load(std::memory_order_relaxed);
    }
    return value_.load();
  }
  void store(T value) {
    if (runtime::SimKernel* sim = runtime::preempting) {
      sim->preempt();
      value_.store(value, std::memory_order_relaxed);
      return;
    }
    value_.store(value);
  }
  T exchange(T value) {
    if (runtime::SimKernel* sim = runtime::preempting) {
      sim->preempt();
      const T old = value_.load(std::memory_order_relaxed);
      value_.store(value, std::memory_order_relaxed);
      return old;
    }
    return value_.exchange(value);
  }
  T fetchOr(T bits)
    requires std::integral<T>
  {
    if (runtime::SimKernel* sim = runtime::preempting) {
      sim->preempt();
      const T old = value_.load(std::memory_order_relaxed);
      value_.store(static_cast<T>(old | bits), std::memory_order_relaxed);
      return old;
    }
    return value_.fetch_or(bits);
  }
  T fetchAnd(T bits)
    requires std::integral<T>
  {
    if (runtime::SimKernel* sim = runtime::preempting) {
      sim->preempt();
      const T old = value_.load(std::memory_order_relaxed);
      value_.store(static_cast<T>(old & bits), std::memory_order_relaxed);
      return old;
    }
    return value_.fetch_and(bits);
  }

 private:
  std::atomic<T> value_;
};

}  // namespace platform
