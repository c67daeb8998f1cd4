// Port records and the registry of open ports.
#include <new>

#include "serial/com_internal.h"

// Holds the starting values that NullCOM copies into each new record.
const ComPortRecord comTemplate{};
ComPortRecord* head = nullptr;
// Indexed by IRQ minus 2, so IRQ 2 to 7 use slots 0 to 5; ComOpen refuses an IRQ below 2.
ComPortRecord* IrqPortTable[6] = {};

// Copies field by field, the shared ones through load and store. A field with no line here keeps
// what construction gave it.
void NullCOM(ComPortRecord* record) {
  record->self = comTemplate.self;
  record->next = comTemplate.next;
  record->adx = comTemplate.adx;
  record->irq = comTemplate.irq;
  record->rxStart = comTemplate.rxStart;
  record->rxRead.store(comTemplate.rxRead.load());
  record->rxWrite.store(comTemplate.rxWrite.load());
  record->rxEnd = comTemplate.rxEnd;
  record->txStart = comTemplate.txStart;
  record->txRead.store(comTemplate.txRead.load());
  record->txWrite.store(comTemplate.txWrite.load());
  record->txEnd = comTemplate.txEnd;
  record->thresh.store(comTemplate.thresh.load());
  record->flow.store(comTemplate.flow.load());
  record->lsrBits.store(comTemplate.lsrBits.load());
  record->status.store(comTemplate.status.load());
  record->msrBits.store(comTemplate.msrBits.load());
  record->uartType = comTemplate.uartType;
  record->partnerMcr = comTemplate.partnerMcr;
  record->oldVector = comTemplate.oldVector;
  record->oldImr = comTemplate.oldImr;
}

// The newest record becomes the head. ComOpen searches for a duplicate address or IRQ before this
// call and fills in both afterwards.
RecordFound AddCOM() {
  void* memory = AllocMem(sizeof(ComPortRecord));
  if (memory == nullptr) return {false, nullptr};
  auto* record = new (memory) ComPortRecord;
  NullCOM(record);
  record->next = head;
  head = record;
  // Has to follow NullCOM, which overwrites self with the template's value.
  record->self = record;
  return {true, record};
}

// The record must be on the list, because the walk stops only when it finds it. Queue blocks are
// released by the caller beforehand.
void DeleteCOM(ComPortRecord* record) {
  record->self = nullptr;
  if (head == record) {
    head = record->next;
  } else {
    ComPortRecord* before = head;
    while (before->next != record) before = before->next;
    before->next = record->next;
  }
  record->~ComPortRecord();
  FreeMem(record);
}

RecordFound AdxSearch(std::uint16_t adx) {
  for (ComPortRecord* record = head; record != nullptr; record = record->next) {
    if (record->adx == adx) return {true, record};
  }
  return {false, nullptr};
}

RecordFound IrqSearch(std::uint8_t irq) {
  for (ComPortRecord* record = head; record != nullptr; record = record->next) {
    if (record->irq == irq) return {true, record};
  }
  return {false, nullptr};
}
