#include "machine/irq_line.h"

namespace machine {

int IrqLine::attach() {
  drivers_.push_back(IrqDrive::Off);
  return static_cast<int>(drivers_.size()) - 1;
}

void IrqLine::drive(int slot, IrqDrive drive) {
  drivers_[static_cast<std::size_t>(slot)] = drive;
  bool anyDriver = false;
  bool anyLow = false;
  for (IrqDrive d : drivers_) {
    anyDriver = anyDriver || d != IrqDrive::Off;
    anyLow = anyLow || d == IrqDrive::Low;
  }
  pic_.setLevel(irq_, anyDriver && !anyLow);
}

}  // namespace machine
