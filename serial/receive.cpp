// Receive calls: find a byte among those waiting, take bytes out up to a
// terminator or a count, discard everything received.
#include "platform/serial_reg.h"
#include "serial/com_internal.h"

using namespace platform;

std::uint16_t ComRxScan(COM com, int byte) {
  if (!CheckCOM(com)) return 0;
  auto* record = static_cast<ComPortRecord*>(com);
  const auto sought = static_cast<std::uint8_t>(byte);
  // Bytes that arrive during the scan are not looked at.
  std::uint8_t* const write = record->rxWrite.load();
  std::uint8_t* read = record->rxRead.load();
  std::uint16_t position = 0;
  RxScanned& scanned = lastRxScan;
  if (scanned.record == record && scanned.sought == sought) {
    // Nothing new since the last look: the record already says so.
    if (scanned.upTo == write) return 0;
    read = scanned.upTo;
    position = scanned.count;
  }
  while (read != write) {
    ++position;
    if (*read == sought) return position;
    read = advance(read, record->rxStart, record->rxEnd);
  }
  scanned = {record, sought, write, position};
  return 0;
}

char* ComGets(COM com, char* buffer, std::int16_t count, int terminator) {
  if (!CheckCOM(com)) return nullptr;
  auto* record = static_cast<ComPortRecord*>(com);
  const auto end = static_cast<std::uint8_t>(terminator);
  std::uint8_t* const write = record->rxWrite.load();
  std::uint8_t* read = record->rxRead.load();
  // The count is tested after each byte: 0 (or less) sets no limit.
  int copied = 0;
  while (read != write) {
    const std::uint8_t byte = *read;
    buffer[copied++] = static_cast<char>(byte);
    read = advance(read, record->rxStart, record->rxEnd);
    if (byte == end || copied == count) break;
  }
  buffer[copied] = '\0';
  record->rxRead.store(read);
  ForgetRxScan();
  if (record->flow.load() != 0) ThreshCheck(record);
  return buffer;
}

void ComFlushRx(COM com) {
  if (!CheckCOM(com)) return;
  auto* record = static_cast<ComPortRecord*>(com);
  const bool fifo = hasFifo(record->uartType);
  // FIFOs on, receive FIFO cleared, the open's receive trigger kept.
  const auto fcr = static_cast<std::uint8_t>((record->uartType & 0xC0) | 0x03);
  {
    InterruptsOff off;
    record->rxRead.store(record->rxStart);
    record->rxWrite.store(record->rxStart);
    ForgetRxScan();
    if (fifo) outportb(record->adx + UART_FCR, fcr);
    inportb(record->adx + UART_RX);
  }
  if (record->flow.load() != 0) ThreshCheck(record);
}
