// The CPU as the program sees it: the interrupt flag and the vector table.
//
// Simulation mode: the flag is a plain bit on the one thread. Host mode: a
// cleared flag is the CPU lock held by the thread that cleared it, and the
// interrupt thread holds that lock while a handler runs. In both, as with
// CLI and STI, clearing a clear flag or setting a set one does nothing,
// and neither does anything inside a handler.
#pragma once

#include <array>

#include "machine/wave.h"
#include "platform/ports.h"
#include "runtime/priority_mutex.h"

namespace machine {

using runtime::PriorityMutex;

class Cpu {
 public:
  static constexpr int kVectors = 256;

  // Power-on: IF set, the BIOS's IRQ handlers on vectors 8-15.
  explicit Cpu(bool threaded);
  // Releases the CPU lock if the calling thread holds it.
  ~Cpu();
  Cpu(const Cpu&) = delete;
  Cpu& operator=(const Cpu&) = delete;

  void disable();
  void enable();
  // Simulation mode: whether an interrupt may be taken now.
  bool interruptible() const { return interruptFlag_ && !inHandler_; }

  platform::InterruptHandler vector(int number);
  void setVector(int number, platform::InterruptHandler handler);

  // Host mode: the lock a cleared interrupt flag stands for.
  PriorityMutex& lock() { return lock_; }

  // Runs the handler of `number` as the hardware enters it: the flag clear
  // until it returns. Host mode: the caller holds lock().
  void runHandler(int number);

  // Host mode: whether the calling thread has interrupts disabled or is in
  // a handler.
  bool heldHere() const;

  // Reports the interrupt flag and handlers to `wave` from now on; null: none.
  void watch(Wave* wave) { wave_ = wave; }

  // What the BIOS leaves on an IRQ vector: end the interrupt and return.
  static void defaultIrqHandler();

 private:
  const bool threaded_;
  PriorityMutex lock_;
  std::array<platform::InterruptHandler, kVectors> vectors_{};
  bool interruptFlag_ = true;  // simulation mode
  bool inHandler_ = false;     // simulation mode
  Wave* wave_ = nullptr;
};

}  // namespace machine
