// The DOS vector services for a port's IRQ: vector irq + 8.
#include "platform/serial_reg.h"
#include "serial/com_internal.h"

platform::InterruptHandler GetVector(const ComPortRecord* record) {
  return platform::getvect(record->irq + platform::PIC_VECTOR_BASE);
}

void SetVector(const ComPortRecord* record, platform::InterruptHandler handler) {
  platform::setvect(record->irq + platform::PIC_VECTOR_BASE, handler);
}
