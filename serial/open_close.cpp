// Opening a port: probe and identify the UART, take the queues, silence the
// partner that shares the IRQ line, install the fast handler, unmask the
// line. Closing undoes it in the reverse order.
#include "platform/serial_reg.h"
#include "serial/com_internal.h"

using namespace platform;

std::int16_t comopen_errno = 0;

namespace {

// Bits 0-2 and 10-11 of a port code must be clear.
constexpr std::uint16_t kCodeMustBeZero = 0x0C07;
constexpr std::uint16_t kCodeBase = 0x03F8;

// The PC's usual sharing: 0x3F8/0x3E8 on IRQ 4, 0x2F8/0x2E8 on IRQ 3.
bool hasPartner(std::uint16_t base, std::uint8_t irq) {
  if (irq == 4) return base == 0x3F8 || base == 0x3E8;
  if (irq == 3) return base == 0x2F8 || base == 0x2E8;
  return false;
}
std::uint16_t partnerOf(std::uint16_t base) { return base ^ 0x10; }

// Divisor latch read-back, then the bits that a UART always reads as 0.
bool probe(std::uint16_t base) {
  outportb(base + UART_LCR, UART_LCR_DLAB);  // 0x80
  outportb(base + UART_DLL, 0x55);
  outportb(base + UART_DLM, 0xAA);
  const std::uint8_t dll = inportb(base + UART_DLL);
  const std::uint8_t dlm = inportb(base + UART_DLM);
  if (dll != 0x55 || dlm != 0xAA) return false;
  outportb(base + UART_LCR, 0x00);
  const bool ierClear = (inportb(base + UART_IER) & 0xF0) == 0;
  const bool iirClear = (inportb(base + UART_IIR) & 0x30) == 0;
  const bool mcrClear = (inportb(base + UART_MCR) & 0xE0) == 0;
  return ierClear && iirClear && mcrClear;
}

// 1 an 8250, 2 a 16450 (scratch register), 4 when FCR bit 5 shows in IIR,
// 0xC3 a 16550A whose FIFOs work (now on, receive trigger at 14).
std::uint8_t identify(std::uint16_t base) {
  std::uint8_t kind = 1;
  outportb(base + UART_SCR, 0xAA);
  if (inportb(base + UART_SCR) == 0xAA) {
    outportb(base + UART_SCR, 0x55);
    if (inportb(base + UART_SCR) == 0x55) kind = 2;
  }
  outportb(base + UART_FCR, UART_FCR7_64BYTE);  // 0x20
  const std::uint8_t iir = inportb(base + UART_IIR);
  outportb(base + UART_FCR, 0x00);
  if ((iir & UART_IIR_64BYTE_FIFO) != 0) return 4;
  outportb(base + UART_FCR, UART_FCR_TRIGGER_14 | UART_FCR_ENABLE_FIFO);  // 0xC1
  if ((inportb(base + UART_IIR) & UART_IIR_FIFO_ENABLED_16550A) == 0xC0) kind = 0xC3;
  return kind;
}

COM fail(std::int16_t code) {
  comopen_errno = code;
  return nullptr;
}

COM failDeleting(ComPortRecord* record, std::int16_t code) {
  DeleteCOM(record);
  return fail(code);
}

}  // namespace

COM ComOpen(std::uint16_t code, std::uint16_t divisor, int lineControl, std::uint16_t rxSize,
            std::uint16_t txSize) {
  comopen_errno = 0;
  if ((code & kCodeMustBeZero) != 0) return fail(2);
  const auto irq = static_cast<std::uint8_t>((code >> 12) & 0x07);
  if (irq < 2) return fail(2);
  const auto base = static_cast<std::uint16_t>(code & kCodeBase);
  if (AdxSearch(base).found) return fail(1);
  if (IrqSearch(irq).found) return fail(7);

  const RecordFound added = AddCOM();
  if (!added.found) return fail(8);
  ComPortRecord* record = added.record;
  record->adx = base;
  record->irq = irq;

  if (!probe(base)) return failDeleting(record, 3);
  const bool hasRx = rxSize != 0;
  if (hasRx && !AllocRxQ(record, rxSize)) return failDeleting(record, 4);
  if (txSize != 0 && !AllocTxQ(record, txSize)) {
    FreeRxQ(record);
    return failDeleting(record, 5);
  }

  inportb(base + UART_RX);
  outportb(base + UART_MCR, UART_MCR_LOOP);  // 0x10: loopback, DTR, RTS and OUT2 off

  if (hasPartner(base, irq) && !AdxSearch(partnerOf(base)).found) {
    const std::uint16_t partner = partnerOf(base);
    record->partnerMcr = inportb(partner + UART_MCR);
    outportb(partner + UART_MCR, record->partnerMcr & ~UART_MCR_OUT2);
  }

  record->oldVector = GetVector(record);
  IrqPortTable[irq - 2] = record;
  SetVector(record, Fvector[irq - 2]);

  outportb(base + UART_LCR, UART_LCR_DLAB);  // 0x80
  outportb(base + UART_DLL, static_cast<std::uint8_t>(divisor));
  outportb(base + UART_DLM, static_cast<std::uint8_t>(divisor >> 8));
  outportb(base + UART_LCR, static_cast<std::uint8_t>(lineControl & 0x3F));  // DLAB and break off

  record->uartType = identify(base);

  outportb(base + UART_IER, hasRx ? UART_IER_RDI : 0x00);  // 0x01 or 0x00

  {
    InterruptsOff off;
    record->oldImr = inportb(PIC_IMR);
    outportb(PIC_IMR, record->oldImr & ~(1u << irq));
  }

  inportb(base + UART_RX);
  inportb(base + UART_LSR);
  inportb(base + UART_MSR);
  outportb(base + UART_MCR, UART_MCR_OUT2 | UART_MCR_RTS | UART_MCR_DTR);  // 0x0B
  return record;
}

COM ComClose(COM com) {
  if (!CheckCOM(com)) return nullptr;
  auto* record = static_cast<ComPortRecord*>(com);
  const std::uint16_t base = record->adx;
  const auto irqBit = static_cast<std::uint8_t>(1u << record->irq);

  {
    InterruptsOff off;
    // A line that was unmasked before the open stays unmasked.
    if ((record->oldImr & irqBit) != 0) outportb(PIC_IMR, inportb(PIC_IMR) | irqBit);
  }

  outportb(base + UART_IER, 0x00);
  outportb(base + UART_FCR, 0x00);
  outportb(base + UART_MCR, 0x00);

  if ((record->partnerMcr & 0x80) == 0 && !AdxSearch(partnerOf(base)).found) {
    const std::uint16_t partner = partnerOf(base);
    outportb(partner + UART_MCR, record->partnerMcr);
    inportb(partner + UART_RX);
  }

  SetVector(record, record->oldVector);
  if (record->rxStart != nullptr) FreeRxQ(record);
  if (record->txStart != nullptr) FreeTxQ(record);
  DeleteCOM(record);
  return nullptr;
}

void ComCloseAll() {
  while (head != nullptr) ComClose(head);
}
