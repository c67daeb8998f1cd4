// The COM driver's inside: the port record, the registry, the per-IRQ
// tables and the routines the public calls are built from. Only the driver
// and its tests include this.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/ports.h"
#include "platform/shared.h"
#include "serial/com.h"

// hsState bits: the high byte of the flow word.
inline constexpr std::uint8_t ST_XOFFRCVD = 0x01;  // the peer sent XOFF: hold data
inline constexpr std::uint8_t ST_XOFFSENT = 0x04;  // receive side in its XOFF state
inline constexpr std::uint8_t ST_FLOWPEND = 0x08;  // a flow character waits for THR
inline constexpr std::uint8_t ST_FLOWSENT = 0x10;  // a flow character went to THR

// status bits.
inline constexpr std::uint8_t CS_TXCUT = 0x01;   // ComPuts found the queue full
inline constexpr std::uint8_t CS_RXOVER = 0x02;  // a received byte did not fit

// Mode groups of the flow word's low byte.
inline constexpr std::uint8_t kReceiveModes = HS_DTR | HS_RTS | HS_SENDXON;  // 0x07
inline constexpr std::uint8_t kLineModes = HS_CTS | HS_DSR | HS_DCD;         // 0xB0
inline constexpr std::uint8_t kMcrModes = HS_DTR | HS_RTS;                   // 0x03

inline constexpr std::uint8_t XON = 0x11;
inline constexpr std::uint8_t XOFF = 0x13;

// Fields touched by both the interrupt handler and the calls are Shared;
// the rest is set while the handler cannot reach the record (at open,
// before the vector is installed) or is read by the calls alone.
struct ComPortRecord {
  ComPortRecord* self = nullptr;  // own address while live: the validity stamp
  ComPortRecord* next = nullptr;
  std::uint16_t adx = 0;
  std::uint8_t irq = 0;
  std::uint8_t* rxStart = nullptr;
  platform::Shared<std::uint8_t*> rxRead;   // moved by the receive calls
  platform::Shared<std::uint8_t*> rxWrite;  // moved by the handler
  std::uint8_t* rxEnd = nullptr;
  std::uint8_t* txStart = nullptr;
  platform::Shared<std::uint8_t*> txRead;   // moved by the handler
  platform::Shared<std::uint8_t*> txWrite;  // moved by the transmit calls
  std::uint8_t* txEnd = nullptr;
  platform::Shared<std::uint16_t> thresh;
  platform::Shared<std::uint16_t> flow;  // hsMode in the low byte, hsState in the high
  platform::Shared<std::uint8_t> lsrBits;
  platform::Shared<std::uint8_t> status;
  platform::Shared<std::uint8_t> msrBits;
  std::uint8_t uartType = 7;       // always replaced during the open
  std::uint8_t partnerMcr = 0xFF;  // bit 7 set: nothing to restore
  platform::InterruptHandler oldVector = nullptr;
  std::uint8_t oldImr = 0xFF;
};

inline std::uint8_t hsMode(std::uint16_t flow) { return static_cast<std::uint8_t>(flow); }
inline std::uint8_t hsState(std::uint16_t flow) { return static_cast<std::uint8_t>(flow >> 8); }
inline constexpr std::uint16_t stateBits(std::uint8_t bits) {
  return static_cast<std::uint16_t>(bits << 8);
}

// A search or an allocation that may find nothing.
struct RecordFound {
  bool found;
  ComPortRecord* record;
};

// Registry.
extern const ComPortRecord comTemplate;
extern ComPortRecord* head;
extern ComPortRecord* IrqPortTable[6];  // IRQ 2..7, entry irq - 2
extern const platform::InterruptHandler Fvector[6];
extern const platform::InterruptHandler Hvector[6];

// Whether `com` is an open port. Only a record of the registry is
// dereferenced: a closed port's memory has gone back to the heap. Inline,
// as every public call starts with it.
inline bool CheckCOM(COM com) {
  if (com == nullptr) return false;
  for (ComPortRecord* record = head; record != nullptr; record = record->next) {
    if (record == com) return record->self == record;
  }
  return false;
}
void NullCOM(ComPortRecord* record);
RecordFound AddCOM();
void DeleteCOM(ComPortRecord* record);
RecordFound AdxSearch(std::uint16_t adx);
RecordFound IrqSearch(std::uint8_t irq);
platform::InterruptHandler GetVector(const ComPortRecord* record);
void SetVector(const ComPortRecord* record, platform::InterruptHandler handler);

// Queues.
bool AllocRxQ(ComPortRecord* record, std::uint16_t size);
bool AllocTxQ(ComPortRecord* record, std::uint16_t size);
void FreeRxQ(ComPortRecord* record);
// How far ComRxScan got without finding its byte: a program that polls for
// a terminator while a long run of other bytes waits in the queue then
// looks only at what has arrived since. Only the receive calls and the
// queue's set-up move the read end, and each forgets it.
struct RxScanned {
  const ComPortRecord* record = nullptr;
  int sought = -1;
  std::uint8_t* upTo = nullptr;
  std::uint16_t count = 0;
};
extern RxScanned lastRxScan;
inline void ForgetRxScan() { lastRxScan = {}; }
void FreeTxQ(ComPortRecord* record);
// Bytes held between the two positions of a queue of storage [start, end).
inline std::uint16_t queueFill(const std::uint8_t* read, const std::uint8_t* write,
                               const std::uint8_t* start, const std::uint8_t* end) {
  std::ptrdiff_t fill = write - read;
  if (write < read) fill += end - start;
  return static_cast<std::uint16_t>(fill);
}
inline std::uint8_t* advance(std::uint8_t* position, std::uint8_t* start, std::uint8_t* end) {
  ++position;
  return position == end ? start : position;
}

// Interrupt service: common bodies of the entry points, by IRQ - 2.
void ComInterruptF(int index);
void ComInterruptH(int index);
void ServiceRx(ComPortRecord* record);
void ServiceTx(ComPortRecord* record);
// Upper bound on the sources one handler run services; only a UART that
// keeps reporting work it never clears reaches it.
inline constexpr int kMaxDispatchPasses = 256;

// Flow control.
void ThreshCheck(ComPortRecord* record);

// UART kind helpers.
inline bool hasFifo(std::uint8_t uartType) { return (uartType & 0x3F) == 3; }

// The heap, through one seam.
void* AllocMem(std::size_t bytes);
void FreeMem(void* block);
// Makes the n-th allocation from now fail (1 = the next one); 0 disarms.
void FailAllocation(unsigned n);
// Blocks allocated and not yet released.
std::size_t LiveBlocks();

// Processor interrupts off for a scope.
class InterruptsOff {
 public:
  InterruptsOff() { platform::disable(); }
  ~InterruptsOff() { platform::enable(); }
  InterruptsOff(const InterruptsOff&) = delete;
  InterruptsOff& operator=(const InterruptsOff&) = delete;
};
