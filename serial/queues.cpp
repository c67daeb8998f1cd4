// Ring queues over heap blocks of size + 1 bytes: one byte always stays
// free, so read == write means empty.
#include "serial/com_internal.h"

namespace {

struct Queue {
  std::uint8_t*& start;
  platform::Shared<std::uint8_t*>& read;
  platform::Shared<std::uint8_t*>& write;
  std::uint8_t*& end;
};

bool allocQueue(Queue queue, std::uint16_t size) {
  // The storage size is computed in 16 bits: a size of 65535 wraps to 0 and
  // fails like an exhausted heap, whatever the allocator does with 0 bytes.
  const auto storage = static_cast<std::uint16_t>(size + 1);
  void* block = storage == 0 ? nullptr : AllocMem(storage);
  if (block == nullptr) {
    queue.start = nullptr;
    queue.read.store(nullptr);
    queue.write.store(nullptr);
    queue.end = nullptr;
    return false;
  }
  auto* bytes = static_cast<std::uint8_t*>(block);
  queue.start = bytes;
  queue.read.store(bytes);
  queue.write.store(bytes);
  queue.end = bytes + storage;
  return true;
}

void freeQueue(Queue queue) {
  FreeMem(queue.start);
  queue.start = nullptr;
  queue.read.store(nullptr);
  queue.write.store(nullptr);
  queue.end = nullptr;
}

Queue rxQueue(ComPortRecord* r) { return {r->rxStart, r->rxRead, r->rxWrite, r->rxEnd}; }
Queue txQueue(ComPortRecord* r) { return {r->txStart, r->txRead, r->txWrite, r->txEnd}; }

}  // namespace

RxScanned lastRxScan;

bool AllocRxQ(ComPortRecord* record, std::uint16_t size) {
  ForgetRxScan();
  return allocQueue(rxQueue(record), size);
}
bool AllocTxQ(ComPortRecord* record, std::uint16_t size) { return allocQueue(txQueue(record), size); }
void FreeRxQ(ComPortRecord* record) {
  ForgetRxScan();
  freeQueue(rxQueue(record));
}
void FreeTxQ(ComPortRecord* record) { freeQueue(txQueue(record)); }
