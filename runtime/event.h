// What a device event does when it falls due: a callable the scheduler runs
// once. Unlike std::function it holds captures of up to kInlineBytes in
// place (std::function allocates past two words), so the events a run
// schedules by the million allocate nothing; and it is move-only, as an
// event is never copied. Captures that may be copied byte for byte (a
// `this`, a time, a character) also move by a plain copy.
#pragma once

#include <cstddef>
#include <cstring>
#include <new>
#include <type_traits>
#include <utility>

namespace runtime {

class Event {
 public:
  static constexpr std::size_t kInlineBytes = 48;

  Event() noexcept = default;
  template <typename F>
    requires(!std::is_same_v<std::remove_cvref_t<F>, Event> &&
             std::is_invocable_r_v<void, std::decay_t<F>&>)
  Event(F&& action) {  // NOLINT: implicit, as a lambda is passed for an event
    using Action = std::decay_t<F>;
    if constexpr (kInPlace<Action>) {
      ::new (static_cast<void*>(storage_)) Action(std::forward<F>(action));
    } else {
      Action* held = new Action(std::forward<F>(action));
      std::memcpy(storage_, &held, sizeof held);
    }
    ops_ = &kOps<Action>;
  }
  Event(Event&& other) noexcept { take(other); }
  Event& operator=(Event&& other) noexcept {
    if (this != &other) {
      reset();
      take(other);
    }
    return *this;
  }
  Event(const Event&) = delete;
  Event& operator=(const Event&) = delete;
  ~Event() { reset(); }

  explicit operator bool() const noexcept { return ops_ != nullptr; }
  void operator()() { ops_->call(storage_); }

 private:
  struct Ops {
    void (*call)(void* storage);
    // Both null where the storage may be copied byte for byte and needs no
    // clean-up.
    void (*relocate)(void* from, void* to) noexcept;  // and ends the one at `from`
    void (*destroy)(void* storage) noexcept;
  };

  template <typename A>
  static constexpr bool kInPlace = sizeof(A) <= kInlineBytes &&
                                   alignof(A) <= alignof(void*) &&
                                   std::is_nothrow_move_constructible_v<A>;
  template <typename A>
  static constexpr bool kPlain = kInPlace<A> && std::is_trivially_copyable_v<A>;

  template <typename A>
  static A& held(void* storage) {
    if constexpr (kInPlace<A>) {
      return *std::launder(static_cast<A*>(storage));
    } else {
      A* pointer;
      std::memcpy(&pointer, storage, sizeof pointer);
      return *pointer;
    }
  }
  template <typename A>
  static void callHeld(void* storage) {
    held<A>(storage)();
  }
  template <typename A>
  static void relocateHeld(void* from, void* to) noexcept {
    A& source = held<A>(from);
    ::new (to) A(std::move(source));
    source.~A();
  }
  template <typename A>
  static void destroyHeld(void* storage) noexcept {
    if constexpr (kInPlace<A>) {
      held<A>(storage).~A();
    } else {
      delete &held<A>(storage);
    }
  }
  template <typename A>
  static constexpr Ops kOps{&callHeld<A>, kInPlace<A> && !kPlain<A> ? &relocateHeld<A> : nullptr,
                            kPlain<A> ? nullptr : &destroyHeld<A>};

  void take(Event& other) noexcept {
    ops_ = other.ops_;
    if (ops_ == nullptr) return;
    if (ops_->relocate != nullptr) {
      ops_->relocate(other.storage_, storage_);
    } else {
      std::memcpy(storage_, other.storage_, kInlineBytes);
    }
    other.ops_ = nullptr;
  }
  void reset() noexcept {
    if (ops_ != nullptr && ops_->destroy != nullptr) ops_->destroy(storage_);
    ops_ = nullptr;
  }

  alignas(void*) unsigned char storage_[kInlineBytes];
  const Ops* ops_ = nullptr;
};

}  // namespace runtime
