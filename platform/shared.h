// State shared between the main program and an interrupt handler.
//
// Every access is one atomic operation, and in simulation mode also a point
// where the simulated CPU may take an interrupt, so that the handler can run
// between any two accesses, as it can on the real machine.
//
// Simulation mode runs the program, its handler and the devices on one
// thread, and the handler runs only at the preemption point before an
// access, so there an access is a plain load, store or read-modify-write,
// with no locked instruction. Host mode's handler runs on another thread,
// and there every access is a sequentially consistent atomic operation.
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
  static_assert(std::atomic_ref<T>::is_always_lock_free);

 public:
  constexpr Shared() noexcept : value_{} {}
  constexpr explicit Shared(T value) noexcept : value_{value} {}
  Shared(const Shared&) = delete;
  Shared& operator=(const Shared&) = delete;

  T load() const {
    if (runtime::SimKernel* sim = runtime::preempting) {
      sim->preempt();
      return value_;
    }
    return atomic().load();
  }
  void store(T value) {
    if (runtime::SimKernel* sim = runtime::preempting) {
      sim->preempt();
      value_ = value;
      return;
    }
    atomic().store(value);
  }
  T exchange(T value) {
    if (runtime::SimKernel* sim = runtime::preempting) {
      sim->preempt();
      const T old = value_;
      value_ = value;
      return old;
    }
    return atomic().exchange(value);
  }
  T fetchOr(T bits)
    requires std::integral<T>
  {
    if (runtime::SimKernel* sim = runtime::preempting) {
      sim->preempt();
      const T old = value_;
      value_ = static_cast<T>(old | bits);
      return old;
    }
    return atomic().fetch_or(bits);
  }
  T fetchAnd(T bits)
    requires std::integral<T>
  {
    if (runtime::SimKernel* sim = runtime::preempting) {
      sim->preempt();
      const T old = value_;
      value_ = static_cast<T>(old & bits);
      return old;
    }
    return atomic().fetch_and(bits);
  }

 private:
  // Host mode's every access is atomic; simulation mode's, on its one
  // thread, are plain.
  std::atomic_ref<T> atomic() const { return std::atomic_ref<T>(value_); }

  alignas(std::atomic_ref<T>::required_alignment) mutable T value_;
};

}  // namespace platform
