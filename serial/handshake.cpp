// Flow-control mode and threshold. The handler may run between any two
// steps of ComHandshake, so the order of its steps is what keeps the
// handler and the flow word consistent: the flow-control handler goes in
// before any mode bit, a mode's state bits leave with it, and the fast
// handler comes back only once every mode bit is gone.
#include "platform/serial_reg.h"
#include "serial/com_internal.h"

using namespace platform;

namespace {

std::uint16_t clearing(std::uint16_t bits) { return static_cast<std::uint16_t>(~bits); }

void enableTxInterrupt(const ComPortRecord* record) {
  outportb(record->adx + UART_IER, inportb(record->adx + UART_IER) | UART_IER_THRI);
}

void raiseMcr(const ComPortRecord* record, std::uint8_t lines) {
  InterruptsOff off;
  const std::uint16_t mcr = record->adx + UART_MCR;
  outportb(mcr, inportb(mcr) | lines);
}

}  // namespace

void ComHandshake(COM com, int flags, std::uint16_t threshold) {
  if (!CheckCOM(com)) return;
  auto* record = static_cast<ComPortRecord*>(com);
  const auto m = static_cast<std::uint8_t>(flags & 0xBF);  // 0x40 is no mode
  const std::uint8_t old = hsMode(record->flow.load());

  if (m != 0) {
    // Half of such a threshold is 0, and no fill is below 0.
    if ((m & kReceiveModes) != 0 && threshold < 2) return;
    if (old == 0) SetVector(record, Hvector[record->irq - 2]);
  }

  const std::uint8_t lostMcr = kMcrModes & ~m;
  record->flow.fetchAnd(clearing(lostMcr));
  const std::uint8_t raise = old & lostMcr;
  if (raise != 0) raiseMcr(record, raise);

  record->flow.fetchAnd(clearing(kLineModes & ~m));

  const std::uint16_t ier = record->adx + UART_IER;
  std::uint8_t ierValue = inportb(ier) | UART_IER_THRI;  // 0x02
  if ((m & kLineModes) != 0) {
    ierValue |= UART_IER_MSI;  // 0x08
  } else {
    ierValue &= ~UART_IER_MSI;
  }
  outportb(ier, ierValue);

  if ((m & HS_OBEYXON) == 0) {
    record->flow.fetchAnd(clearing(HS_OBEYXON | stateBits(ST_XOFFRCVD)));
    enableTxInterrupt(record);
  }
  if ((m & HS_SENDXON) == 0) {
    // No XON goes out for an XOFF in force; a waiting flow character is dropped.
    record->flow.fetchAnd(clearing(HS_SENDXON | stateBits(ST_XOFFSENT | ST_FLOWPEND)));
  }
  if (m == 0) SetVector(record, Fvector[record->irq - 2]);

  record->thresh.store(threshold);
  // Every bit outside m has been cleared above, so OR-ing m stores it.
  record->flow.fetchOr(m);
}

void ThreshCheck(ComPortRecord* record) {
  const std::uint16_t fill = queueFill(record->rxRead.load(), record->rxWrite.load(),
                                       record->rxStart, record->rxEnd);
  if (fill >= (record->thresh.load() >> 1)) return;
  const std::uint8_t mode = hsMode(record->flow.load());
  if ((mode & kMcrModes) != 0) raiseMcr(record, mode & kMcrModes);
  if ((mode & HS_SENDXON) == 0) return;
  bool released = false;
  {
    InterruptsOff off;
    if ((hsState(record->flow.load()) & ST_XOFFSENT) != 0) {
      record->flow.fetchAnd(clearing(stateBits(ST_XOFFSENT)));
      record->flow.fetchOr(stateBits(ST_FLOWPEND));
      released = true;
    }
  }
  if (released) enableTxInterrupt(record);
}
