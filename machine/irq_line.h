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
  void drive(int slot, IrqDrive drive);

 private:
  Pic& pic_;
  int irq_;
  std::vector<IrqDrive> drivers_;
};

}  // namespace machine
