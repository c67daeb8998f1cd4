#include "machine/irq_line.h"

namespace machine {

int IrqLine::attach() {
  drivers_.push_back(IrqDrive::Off);
  return static_cast<int>(drivers_.size()) - 1;
}

}  // namespace machine
