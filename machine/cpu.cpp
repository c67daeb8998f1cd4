/*
 * Keeps the interrupt flag and the vector table, with two forms of the flag chosen by threaded_.
 * Unthreaded, the flag is a member; threaded, a clear flag means that the calling thread owns
 * lock_, which holdsCpuLock records so that a repeated disable() does not lock twice. While
 * runHandler has a handler running, disable() and enable() do nothing. A wave, if one is set, is
 * told of flag changes and of handlers starting and ending.
 */
#include "machine/cpu.h"

#include <mutex>

#include "platform/serial_reg.h"

namespace machine {

namespace {
// Host mode: what the calling thread holds. One machine runs at a time.
thread_local bool holdsCpuLock = false;
// Apart from holdsCpuLock because runHandler's caller owns the lock then, and enable() must not
// release it.
thread_local bool inInterrupt = false;
}  // namespace

Cpu::Cpu(bool threaded) : threaded_(threaded) {
  for (int irq = 0; irq < 8; ++irq) vectors_[platform::PIC_VECTOR_BASE + irq] = &defaultIrqHandler;
}

Cpu::~Cpu() {
  if (threaded_ && holdsCpuLock) {
    holdsCpuLock = false;
    lock_.unlock();
  }
}

void Cpu::defaultIrqHandler() { platform::outportb(platform::PIC_COMMAND, platform::PIC_EOI); }

bool Cpu::heldHere() const { return holdsCpuLock || inInterrupt; }

void Cpu::disable() {
  if (!threaded_) {
    if (inHandler_ || !interruptFlag_) return;
    interruptFlag_ = false;
    if (wave_ != nullptr) [[unlikely]] wave_->interruptFlag(false);
    return;
  }
  if (heldHere()) return;
  lock_.lock();
  holdsCpuLock = true;
  if (wave_ != nullptr) [[unlikely]] wave_->interruptFlag(false);
}

void Cpu::enable() {
  if (!threaded_) {
    if (inHandler_ || interruptFlag_) return;
    interruptFlag_ = true;
    if (wave_ != nullptr) [[unlikely]] wave_->interruptFlag(true);
    return;
  }
  if (inInterrupt || !holdsCpuLock) return;
  // Reported before unlocking, so that another thread's disable() cannot reach the wave first.
  if (wave_ != nullptr) [[unlikely]] wave_->interruptFlag(true);
  holdsCpuLock = false;
  lock_.unlock();
}

platform::InterruptHandler Cpu::vector(int number) {
  // The mask keeps the index inside the 256 entries: 256 reads entry 0.
  if (!threaded_ || heldHere()) return vectors_[static_cast<std::size_t>(number & 0xFF)];
  std::lock_guard guard(lock_);
  return vectors_[static_cast<std::size_t>(number & 0xFF)];
}

void Cpu::setVector(int number, platform::InterruptHandler handler) {
  if (!threaded_ || heldHere()) {
    vectors_[static_cast<std::size_t>(number & 0xFF)] = handler;
    return;
  }
  std::lock_guard guard(lock_);
  vectors_[static_cast<std::size_t>(number & 0xFF)] = handler;
}

void Cpu::runHandler(int number) {
  // Read once before the call, so a handler that replaces its own vector changes the next
  // interrupt, not this one.
  const platform::InterruptHandler handler = vectors_[static_cast<std::size_t>(number & 0xFF)];
  if (handler == nullptr) return;  // nothing installed: the interrupt is lost
  // The hardware clears the flag on entry; IRET restores it.
  if (wave_ != nullptr) [[unlikely]] {
    wave_->interruptFlag(false);
    wave_->handler(number & 0xFF);
  }
  if (threaded_) {
    inInterrupt = true;
    handler();
    inInterrupt = false;
  } else {
    const bool flag = interruptFlag_;
    interruptFlag_ = false;
    inHandler_ = true;
    handler();
    inHandler_ = false;
    interruptFlag_ = flag;
  }
  if (wave_ != nullptr) [[unlikely]] {
    wave_->handler(-1);
    // Host mode: the handler ran because the program's flag was set.
    wave_->interruptFlag(threaded_ || interruptFlag_);
  }
}

}  // namespace machine
