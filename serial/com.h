// The COM driver: interrupt-driven serial ports for the PC's 8250-family
// UARTs, with ring queues and hardware and software flow control.
#pragma once

#include <cstdint>

// An open port; null stands for no port.
typedef void* COM;

// Result of the last ComOpen: 0 opened, 1 base address already open,
// 2 malformed port code, 3 no UART at the address, 4 no memory for the
// receive queue, 5 none for the transmit queue, 7 IRQ already in use,
// 8 no memory for the port record.
extern std::int16_t comopen_errno;

// Flow-control modes for ComHandshake.
inline constexpr int HS_DTR = 0x01;      // receive flow control by DTR
inline constexpr int HS_RTS = 0x02;      // receive flow control by RTS
inline constexpr int HS_SENDXON = 0x04;  // receive flow control by XOFF/XON
inline constexpr int HS_OBEYXON = 0x08;  // obey the peer's XOFF/XON
inline constexpr int HS_CTS = 0x10;      // send only while CTS is on
inline constexpr int HS_DSR = 0x20;      // send only while DSR is on
inline constexpr int HS_DCD = 0x80;      // send only while DCD is on

// `code`: UART base address in bits 3-9, IRQ in bits 12-14. The rate is
// 115200 / divisor; of `lineControl` bits 0-5 are used. A queue size of 0
// means no queue of that kind.
COM ComOpen(std::uint16_t code, std::uint16_t divisor, int lineControl, std::uint16_t rxSize,
            std::uint16_t txSize);
// Always returns null.
COM ComClose(COM com);
void ComCloseAll();

void ComHandshake(COM com, int flags, std::uint16_t threshold);

std::int16_t ComPuts(COM com, const char* string);
std::uint16_t ComLenTx(COM com);
void ComFlushTx(COM com);

char* ComGets(COM com, char* buffer, std::int16_t count, int terminator);
std::uint16_t ComRxScan(COM com, int byte);
void ComFlushRx(COM com);
