// One ISA IRQ line and the cards that may drive it. A card whose OUT2 is off
// has its driver tri-stated; the cards that drive fight, and the line is
// high only when every one of them drives it high (the low side wins).
#pragma once

#include <cstdint>

#include "machine/pic.h"

namespace machine {

enum class IrqDrive { Off, Low, High };

class IrqLine {
 public:
  static constexpr int kMaxCards = 32;

  IrqLine(Pic& pic, int irq) : pic_(pic), irq_(irq) {}

  // A new card on the line; it starts tri-stated. Returns its slot.
  int attach();
  // Inline, as every change of a card's interrupt output comes here.
  void drive(int slot, IrqDrive drive) {
    const std::uint32_t card = std::uint32_t{1} << slot;
    driving_ = drive == IrqDrive::Off ? driving_ & ~card : driving_ | card;
    low_ = drive == IrqDrive::Low ? low_ | card : low_ & ~card;
    pic_.setLevel(irq_, driving_ != 0 && low_ == 0);
  }

 private:
  Pic& pic_;
  int irq_;
  int cards_ = 0;
  // One bit per slot: the cards that drive the line, and those driving it low.
  std::uint32_t driving_ = 0;
  std::uint32_t low_ = 0;
};

}  // namespace machine
