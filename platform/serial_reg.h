// Register offsets and bits of the 8250 family of UARTs, and the 8259A
// interrupt controller's ports, with the names serial engineers know from
// Linux. The driver and the UART model both use these; tests assert the
// literal values on the bus, so a wrong name cannot hide.
#pragma once

#include <cstdint>

namespace platform {

// Offsets from the UART's base address.
inline constexpr std::uint16_t UART_RX = 0;   // read, DLAB=0: receive buffer (RBR)
inline constexpr std::uint16_t UART_TX = 0;   // write, DLAB=0: transmit holding (THR)
inline constexpr std::uint16_t UART_DLL = 0;  // both, DLAB=1: divisor latch low
inline constexpr std::uint16_t UART_IER = 1;  // both, DLAB=0: interrupt enable
inline constexpr std::uint16_t UART_DLM = 1;  // both, DLAB=1: divisor latch high
inline constexpr std::uint16_t UART_IIR = 2;  // read: interrupt identification
inline constexpr std::uint16_t UART_FCR = 2;  // write: FIFO control
inline constexpr std::uint16_t UART_LCR = 3;  // both: line control
inline constexpr std::uint16_t UART_MCR = 4;  // both: modem control
inline constexpr std::uint16_t UART_LSR = 5;  // read: line status
inline constexpr std::uint16_t UART_MSR = 6;  // read: modem status
inline constexpr std::uint16_t UART_SCR = 7;  // both: scratch (not on the 8250)

// IER
inline constexpr std::uint8_t UART_IER_RDI = 0x01;   // received data available
inline constexpr std::uint8_t UART_IER_THRI = 0x02;  // transmit holding register empty
inline constexpr std::uint8_t UART_IER_RLSI = 0x04;  // receiver line status
inline constexpr std::uint8_t UART_IER_MSI = 0x08;   // modem status

// IIR
inline constexpr std::uint8_t UART_IIR_NO_INT = 0x01;
inline constexpr std::uint8_t UART_IIR_ID = 0x06;  // source, with NO_INT: the low three bits
inline constexpr std::uint8_t UART_IIR_MSI = 0x00;
inline constexpr std::uint8_t UART_IIR_THRI = 0x02;
inline constexpr std::uint8_t UART_IIR_RDI = 0x04;
inline constexpr std::uint8_t UART_IIR_RLSI = 0x06;
inline constexpr std::uint8_t UART_IIR_RX_TIMEOUT = 0x0C;
inline constexpr std::uint8_t UART_IIR_64BYTE_FIFO = 0x20;
inline constexpr std::uint8_t UART_IIR_FIFO_ENABLED = 0xC0;
inline constexpr std::uint8_t UART_IIR_FIFO_ENABLED_16550 = 0x80;
inline constexpr std::uint8_t UART_IIR_FIFO_ENABLED_16550A = 0xC0;

// FCR
inline constexpr std::uint8_t UART_FCR_ENABLE_FIFO = 0x01;
inline constexpr std::uint8_t UART_FCR_CLEAR_RCVR = 0x02;
inline constexpr std::uint8_t UART_FCR_CLEAR_XMIT = 0x04;
inline constexpr std::uint8_t UART_FCR_DMA_SELECT = 0x08;
inline constexpr std::uint8_t UART_FCR7_64BYTE = 0x20;
inline constexpr std::uint8_t UART_FCR_TRIGGER_MASK = 0xC0;
inline constexpr std::uint8_t UART_FCR_TRIGGER_1 = 0x00;
inline constexpr std::uint8_t UART_FCR_TRIGGER_4 = 0x40;
inline constexpr std::uint8_t UART_FCR_TRIGGER_8 = 0x80;
inline constexpr std::uint8_t UART_FCR_TRIGGER_14 = 0xC0;

// LCR
inline constexpr std::uint8_t UART_LCR_WLEN5 = 0x00;
inline constexpr std::uint8_t UART_LCR_WLEN6 = 0x01;
inline constexpr std::uint8_t UART_LCR_WLEN7 = 0x02;
inline constexpr std::uint8_t UART_LCR_WLEN8 = 0x03;
inline constexpr std::uint8_t UART_LCR_STOP = 0x04;    // 2 stop bits (1.5 with 5 data bits)
inline constexpr std::uint8_t UART_LCR_PARITY = 0x08;  // parity enable
inline constexpr std::uint8_t UART_LCR_EPAR = 0x10;    // even parity
inline constexpr std::uint8_t UART_LCR_SPAR = 0x20;    // stick parity
inline constexpr std::uint8_t UART_LCR_SBC = 0x40;     // set break
inline constexpr std::uint8_t UART_LCR_DLAB = 0x80;    // divisor latch access

// MCR
inline constexpr std::uint8_t UART_MCR_DTR = 0x01;
inline constexpr std::uint8_t UART_MCR_RTS = 0x02;
inline constexpr std::uint8_t UART_MCR_OUT1 = 0x04;
inline constexpr std::uint8_t UART_MCR_OUT2 = 0x08;  // gates the interrupt output onto the IRQ line
inline constexpr std::uint8_t UART_MCR_LOOP = 0x10;

// LSR
inline constexpr std::uint8_t UART_LSR_DR = 0x01;
inline constexpr std::uint8_t UART_LSR_OE = 0x02;
inline constexpr std::uint8_t UART_LSR_PE = 0x04;
inline constexpr std::uint8_t UART_LSR_FE = 0x08;
inline constexpr std::uint8_t UART_LSR_BI = 0x10;
inline constexpr std::uint8_t UART_LSR_THRE = 0x20;
inline constexpr std::uint8_t UART_LSR_TEMT = 0x40;
inline constexpr std::uint8_t UART_LSR_FIFOE = 0x80;
inline constexpr std::uint8_t UART_LSR_BRK_ERROR_BITS = 0x1E;

// MSR
inline constexpr std::uint8_t UART_MSR_DCTS = 0x01;
inline constexpr std::uint8_t UART_MSR_DDSR = 0x02;
inline constexpr std::uint8_t UART_MSR_TERI = 0x04;
inline constexpr std::uint8_t UART_MSR_DDCD = 0x08;
inline constexpr std::uint8_t UART_MSR_CTS = 0x10;
inline constexpr std::uint8_t UART_MSR_DSR = 0x20;
inline constexpr std::uint8_t UART_MSR_RI = 0x40;
inline constexpr std::uint8_t UART_MSR_DCD = 0x80;
inline constexpr std::uint8_t UART_MSR_ANY_DELTA = 0x0F;

// The master 8259A interrupt controller.
inline constexpr std::uint16_t PIC_COMMAND = 0x20;  // write: OCW2/OCW3, ICW1
inline constexpr std::uint16_t PIC_IMR = 0x21;      // both: interrupt mask (OCW1), ICW2-4
inline constexpr std::uint8_t PIC_EOI = 0x20;       // non-specific end of interrupt
inline constexpr std::uint8_t PIC_SPECIFIC_EOI = 0x60;  // OR the level
inline constexpr int PIC_VECTOR_BASE = 8;  // IRQ n is vector n + 8

}  // namespace platform
