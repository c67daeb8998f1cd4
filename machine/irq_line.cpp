/*
 * Hands out slots 0 to 31 in order, never reusing one.
 */
#include "machine/irq_line.h"

#include <stdexcept>

namespace machine {

int IrqLine::attach() {
  if (cards_ == kMaxCards) throw std::logic_error("too many cards on an IRQ line");
  return cards_++;
}

}  // namespace machine
