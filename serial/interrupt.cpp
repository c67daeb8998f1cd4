// The two interrupt handlers. Each runs with processor interrupts disabled,
// services every source the UART reports, then acknowledges the 8259A.
// ComInterruptF serves a port without flow control; ComInterruptH adds
// XON/XOFF, the receive threshold, the transmit gate and modem status.
#include "platform/serial_reg.h"
#include "serial/com_internal.h"

using namespace platform;

namespace {

void setIer(const ComPortRecord* record, std::uint8_t bits) {
  outportb(record->adx + UART_IER, inportb(record->adx + UART_IER) | bits);
}
void clearIer(const ComPortRecord* record, std::uint8_t bits) {
  outportb(record->adx + UART_IER, inportb(record->adx + UART_IER) & ~bits);
}

// Takes every byte the UART holds into the receive queue. Returns the
// committed write position. A byte that does not fit is lost and marked,
// and the drain ends there; the bytes stored before it are kept.
std::uint8_t* drain(ComPortRecord* record, bool obeyXon) {
  const std::uint16_t base = record->adx;
  std::uint8_t* p = record->rxWrite.load();
  for (;;) {
    const std::uint8_t byte = inportb(base + UART_RX);
    // 0x11 and 0x13 differ in bit 1 only; 0x91 and 0x93 are data.
    if (obeyXon && (byte & 0xFD) == XON) {
      if (byte == XOFF) {
        record->flow.fetchOr(stateBits(ST_XOFFRCVD));
      } else {
        record->flow.fetchAnd(static_cast<std::uint16_t>(~stateBits(ST_XOFFRCVD)));
        setIer(record, UART_IER_THRI);
      }
    } else {
      *p = byte;
      std::uint8_t* const next = advance(p, record->rxStart, record->rxEnd);
      if (next == record->rxRead.load()) {
        record->status.fetchOr(CS_RXOVER);
        break;
      }
      p = next;
    }
    const std::uint8_t lsr = inportb(base + UART_LSR);
    record->lsrBits.fetchOr(lsr);
    if ((lsr & UART_LSR_DR) == 0) break;
  }
  record->rxWrite.store(p);
  return p;
}

// Up to the burst limit from the transmit queue into THR; with nothing
// queued, turns the THR-empty interrupt off.
void sendBurst(ComPortRecord* record) {
  std::uint8_t* read = record->txRead.load();
  if (read == record->txWrite.load()) {
    clearIer(record, UART_IER_THRI);  // 0x02
    return;
  }
  // The 16550A's transmit FIFO takes 16.
  const int limit = hasFifo(record->uartType) ? 16 : 1;
  int sent = 0;
  do {
    outportb(record->adx + UART_TX, *read);
    read = advance(read, record->txStart, record->txEnd);
    ++sent;
  } while (read != record->txWrite.load() && sent < limit);
  record->txRead.store(read);
}

// A source that no step services (it cannot arise with IER as the driver
// sets it) is cleared by reading its register, so the handler cannot loop
// on it.
void clearUnserviced(ComPortRecord* record, std::uint8_t source) {
  if (source == UART_IIR_RLSI) {
    record->lsrBits.fetchOr(inportb(record->adx + UART_LSR));
  } else {
    record->msrBits.fetchOr(inportb(record->adx + UART_MSR));
  }
}

void modemStatus(ComPortRecord* record) {
  const std::uint8_t msr = inportb(record->adx + UART_MSR);
  record->msrBits.fetchOr(msr);
  const std::uint8_t lines = hsMode(record->flow.load()) & kLineModes;
  if (lines != 0 && (msr & lines) == lines) setIer(record, UART_IER_THRI);
}

void acknowledge(const ComPortRecord* record) {
  outportb(PIC_COMMAND, PIC_SPECIFIC_EOI + record->irq);  // 0x60 + level
}

template <bool kFlowControl>
void dispatch(int index) {
  ComPortRecord* record = IrqPortTable[index];
  for (int pass = 0; pass < kMaxDispatchPasses; ++pass) {
    // The FIFO bits and the time-out bit drop out: 0x0C is received data.
    const std::uint8_t source = inportb(record->adx + UART_IIR) & 0x07;
    if ((source & UART_IIR_NO_INT) != 0) break;
    if (source == UART_IIR_RDI) {
      if constexpr (kFlowControl) {
        ServiceRx(record);
      } else {
        drain(record, false);
      }
    } else if (source == UART_IIR_THRI) {
      if constexpr (kFlowControl) {
        ServiceTx(record);
      } else {
        sendBurst(record);
      }
    } else if (kFlowControl && source == UART_IIR_MSI) {
      modemStatus(record);
    } else {
      clearUnserviced(record, source);
    }
  }
  acknowledge(record);
}

template <int kIndex>
void entryF() {
  dispatch<false>(kIndex);
}
template <int kIndex>
void entryH() {
  dispatch<true>(kIndex);
}

}  // namespace

const InterruptHandler Fvector[6] = {entryF<0>, entryF<1>, entryF<2>,
                                     entryF<3>, entryF<4>, entryF<5>};
const InterruptHandler Hvector[6] = {entryH<0>, entryH<1>, entryH<2>,
                                     entryH<3>, entryH<4>, entryH<5>};

void ComInterruptF(int index) { dispatch<false>(index); }
void ComInterruptH(int index) { dispatch<true>(index); }

void ServiceRx(ComPortRecord* record) {
  const std::uint8_t mode = hsMode(record->flow.load());
  std::uint8_t* const write = drain(record, (mode & HS_OBEYXON) != 0);
  if ((mode & kReceiveModes) == 0) return;
  const std::uint16_t fill =
      queueFill(record->rxRead.load(), write, record->rxStart, record->rxEnd);
  if (fill < record->thresh.load()) return;
  const std::uint8_t drop = mode & kMcrModes;
  if (drop != 0) {
    const std::uint16_t mcr = record->adx + UART_MCR;
    outportb(mcr, inportb(mcr) & ~drop);
  }
  if ((mode & HS_SENDXON) != 0 && (hsState(record->flow.load()) & ST_XOFFSENT) == 0) {
    record->flow.fetchOr(stateBits(ST_XOFFSENT | ST_FLOWPEND));
    setIer(record, UART_IER_THRI);
  }
}

void ServiceTx(ComPortRecord* record) {
  const std::uint16_t flow = record->flow.load();
  const std::uint8_t lines = hsMode(flow) & kLineModes;
  if (lines != 0) {
    const std::uint8_t msr = inportb(record->adx + UART_MSR);
    record->msrBits.fetchOr(msr);
    if ((msr & lines) != lines) {
      clearIer(record, UART_IER_THRI);
      return;
    }
  }
  const std::uint8_t state = hsState(flow);
  if ((state & ST_FLOWPEND) != 0) {
    // Chosen as it is written, so only the latest request goes out.
    outportb(record->adx + UART_TX, (state & ST_XOFFSENT) != 0 ? XOFF : XON);
    record->flow.fetchAnd(static_cast<std::uint16_t>(~stateBits(ST_FLOWPEND)));
    record->flow.fetchOr(stateBits(ST_FLOWSENT));
    return;
  }
  if ((state & ST_XOFFRCVD) != 0) {
    clearIer(record, UART_IER_THRI);
    return;
  }
  sendBurst(record);
}
