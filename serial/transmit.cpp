// Transmit calls: queue a string (or, without a transmit queue, write it to
// the UART directly), count what is queued, discard it.
#include "platform/serial_reg.h"
#include "serial/com_internal.h"

using namespace platform;

namespace {

std::int16_t putQueued(ComPortRecord* record, const char* string) {
  // Read once: room the handler frees during the copy is not used by this call.
  std::uint8_t* const read = record->txRead.load();
  std::uint8_t* const stop = (read == record->txStart ? record->txEnd : read) - 1;
  std::uint8_t* p = record->txWrite.load();
  bool cut = false;
  std::int16_t copied = 0;
  // The full test comes first: a string that takes the last free slot is cut too.
  for (;;) {
    if (p == stop) {
      cut = true;
      break;
    }
    const char c = string[copied];
    if (c == '\0') break;
    *p = static_cast<std::uint8_t>(c);
    p = advance(p, record->txStart, record->txEnd);
    ++copied;
  }
  const std::uint16_t ier = record->adx + UART_IER;
  const std::uint8_t ierValue = inportb(ier) | UART_IER_THRI;
  {
    InterruptsOff off;
    record->txWrite.store(p);
    outportb(ier, ierValue);  // raises THR-empty at once when THR is empty
  }
  if (cut) record->status.fetchOr(CS_TXCUT);
  return copied;
}

std::int16_t putDirect(ComPortRecord* record, const char* string) {
  const std::uint16_t base = record->adx;
  std::uint8_t lsrSeen = 0;
  std::int16_t written = 0;
  while (string[written] != '\0') {
    enable();
    const std::uint16_t flow = record->flow.load();
    const std::uint8_t lines = hsMode(flow) & kLineModes;
    if (lines != 0) {
      const std::uint8_t msr = inportb(base + UART_MSR);
      record->msrBits.fetchOr(msr);
      if ((msr & lines) != lines) break;
    }
    if ((hsState(flow) & ST_XOFFRCVD) != 0) break;
    record->flow.fetchAnd(static_cast<std::uint16_t>(~stateBits(ST_FLOWSENT)));
    for (;;) {
      const std::uint8_t lsr = inportb(base + UART_LSR);
      lsrSeen |= lsr;
      if ((lsr & UART_LSR_THRE) != 0) break;
    }
    disable();
    // The handler may have put a flow character into THR since the wait
    // began: wait again rather than overwrite it.
    if ((hsState(record->flow.load()) & ST_FLOWSENT) != 0) continue;
    outportb(base + UART_TX, static_cast<std::uint8_t>(string[written]));
    enable();
    ++written;
  }
  enable();
  record->lsrBits.fetchOr(lsrSeen);
  return written;
}

}  // namespace

std::int16_t ComPuts(COM com, const char* string) {
  if (!CheckCOM(com)) return 0;
  auto* record = static_cast<ComPortRecord*>(com);
  return record->txStart != nullptr ? putQueued(record, string) : putDirect(record, string);
}

std::uint16_t ComLenTx(COM com) {
  if (!CheckCOM(com)) return 0;
  auto* record = static_cast<ComPortRecord*>(com);
  if (record->txStart == nullptr) return 0;
  return queueFill(record->txRead.load(), record->txWrite.load(), record->txStart,
                   record->txEnd);
}

void ComFlushTx(COM com) {
  if (!CheckCOM(com)) return;
  auto* record = static_cast<ComPortRecord*>(com);
  const bool fifo = hasFifo(record->uartType);
  // FIFOs on, transmit FIFO cleared, the open's receive trigger kept.
  const auto fcr = static_cast<std::uint8_t>((record->uartType & 0xC0) | 0x05);
  InterruptsOff off;
  record->txRead.store(record->txStart);
  record->txWrite.store(record->txStart);
  if (fifo) outportb(record->adx + UART_FCR, fcr);
}
