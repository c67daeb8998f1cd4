// One ISA IRQ line and the cards that may drive it. A card whose OUT2 is off
// has its driver tri-stated; the cards that drive fight, and the line is
// high only when every one of them drives it high (the low side wins).
#pragma once

#include <vector>

#include "machine/pic.h"

namespace machine {

enum class IrqDrive { Off, Low, High };

class IrqLine {
 public:
  IrqLine(Pic& pic, int irq) : pic_(pic), irq_(irq) {}

  // A new card on the line; it starts tri-stated. Returns its slot.
  int attach();
  // Inline, as every change of a card's interrupt output comes here.
  void drive(int slot, IrqDrive drive) {
    IrqDrive& was = drivers_[static_cast<std::size_t>(slot)];
    driving_ += (drive != IrqDrive::Off) - (was != IrqDrive::Off);
    low_ += (drive == IrqDrive::Low) - (was == IrqDrive::Low);
    was = drive;
    pic_.setLevel(irq_, driving_ != 0 && low_ == 0);
  }

 private:
  Pic& pic_;
  int irq_;
  std::vector<IrqDrive> drivers_;
  // How many of drivers_ are not Off, and how many are Low.
  int driving_ = 0;
  int low_ = 0;
};

}  // namespace machine
