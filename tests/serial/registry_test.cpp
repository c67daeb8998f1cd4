/*
 * Checks the linked list of open ports without any hardware: adding puts a stamped record at the
 * head, deleting unlinks and releases one, and the searches and the handle check walk the list
 * from the head. The head is shared by all these calls, so the fixture empties the list after each
 * test and then compares the heap's block count.
 */
#include <gtest/gtest.h>

#include <vector>

#include "serial/com_internal.h"

namespace {

class Registry : public ::testing::Test {
 protected:
  void TearDown() override {
    FailAllocation(0);
    while (head != nullptr) DeleteCOM(head);
    EXPECT_EQ(LiveBlocks(), blocksBefore_);
  }

  // AddCOM fills in only the template, so the address and IRQ by which the searches find a record
  // are set here.
  static ComPortRecord* add(std::uint16_t adx, std::uint8_t irq) {
    const RecordFound added = AddCOM();
    EXPECT_TRUE(added.found);
    added.record->adx = adx;
    added.record->irq = irq;
    return added.record;
  }

  static std::vector<ComPortRecord*> order() {
    std::vector<ComPortRecord*> records;
    for (ComPortRecord* r = head; r != nullptr; r = r->next) records.push_back(r);
    return records;
  }

 private:
  std::size_t blocksBefore_ = LiveBlocks();
};

// The template's 0xFF in partnerMcr and oldImr and its 7 in uartType are the values a record holds
// until an open replaces them, so they differ from the plain zeros of the other fields.
TEST_F(Registry, NewRecordsGoInFrontStampedAndFilledFromTheTemplate) {
  ComPortRecord* first = add(0x3F8, 4);
  ComPortRecord* second = add(0x2F8, 3);
  EXPECT_EQ(order(), (std::vector{second, first}));
  EXPECT_EQ(second->self, second);
  EXPECT_EQ(second->uartType, 7);
  EXPECT_EQ(second->partnerMcr, 0xFF);
  EXPECT_EQ(second->oldImr, 0xFF);
  EXPECT_EQ(second->rxStart, nullptr);
  EXPECT_EQ(second->txWrite.load(), nullptr);
  EXPECT_EQ(second->flow.load(), 0);
  EXPECT_EQ(second->status.load(), 0);
  EXPECT_EQ(second->oldVector, nullptr);
}

// The three victims are the head, the middle and the tail of the list. Only the first changes head
// itself; the others are unlinked through the record in front of them.
TEST_F(Registry, DeletingAnyOfThreeKeepsTheOthersInOrder) {
  for (int victim = 0; victim < 3; ++victim) {
    ComPortRecord* oldest = add(0x3F8, 4);
    ComPortRecord* middle = add(0x2F8, 3);
    ComPortRecord* newest = add(0x3E8, 5);
    std::vector<ComPortRecord*> expected{newest, middle, oldest};
    DeleteCOM(expected[victim]);
    expected.erase(expected.begin() + victim);
    EXPECT_EQ(order(), expected) << "deleting entry " << victim;
    while (head != nullptr) DeleteCOM(head);
  }
}

TEST_F(Registry, SearchesFindTheFirstMatchAndNothingOnAnEmptyRegistry) {
  EXPECT_FALSE(AdxSearch(0x3F8).found);
  EXPECT_FALSE(IrqSearch(4).found);
  ComPortRecord* com1 = add(0x3F8, 4);
  ComPortRecord* com2 = add(0x2F8, 3);
  EXPECT_EQ(AdxSearch(0x3F8).record, com1);
  EXPECT_EQ(IrqSearch(3).record, com2);
  EXPECT_FALSE(AdxSearch(0x3E8).found);
  EXPECT_FALSE(IrqSearch(5).found);
}

TEST_F(Registry, CheckAcceptsOnlyLiveRecords) {
  ComPortRecord* live = add(0x3F8, 4);
  ComPortRecord* closed = add(0x2F8, 3);
  DeleteCOM(closed);
  // Neither a closed port's handle nor an address no record owns is read.
  char notARecord[sizeof(ComPortRecord)] = {};
  EXPECT_TRUE(CheckCOM(live));
  EXPECT_FALSE(CheckCOM(nullptr));
  EXPECT_FALSE(CheckCOM(closed));
  EXPECT_FALSE(CheckCOM(notARecord));
  live->self = nullptr;  // as DeleteCOM leaves it before unlinking
  EXPECT_FALSE(CheckCOM(live));
  // The stamp is put back because the fixture still has to delete this record.
  live->self = live;
}

TEST_F(Registry, NoMemoryForARecordLeavesTheRegistryUnchanged) {
  ComPortRecord* existing = add(0x3F8, 4);
  // Armed after the first record exists, so the failure hits the second AddCOM.
  FailAllocation(1);
  const RecordFound added = AddCOM();
  EXPECT_FALSE(added.found);
  EXPECT_EQ(order(), (std::vector{existing}));
}

TEST_F(Registry, NullComResetsEveryFieldIncludingTheLinks) {
  // This is the only record on the list, so clearing its next pointer strands no other. The head
  // still points to it after the reset.
  ComPortRecord* record = add(0x3F8, 4);
  record->uartType = 0xC3;
  record->partnerMcr = 0x03;
  record->status.store(CS_RXOVER);
  record->flow.store(0x1234);
  record->thresh.store(3000);
  NullCOM(record);
  EXPECT_EQ(record->self, nullptr);
  EXPECT_EQ(record->next, nullptr);
  EXPECT_EQ(record->adx, 0);
  EXPECT_EQ(record->uartType, 7);
  EXPECT_EQ(record->partnerMcr, 0xFF);
  EXPECT_EQ(record->status.load(), 0);
  EXPECT_EQ(record->flow.load(), 0);
  EXPECT_EQ(record->thresh.load(), 0);
  // Stamp it again so that the fixture can release it.
  record->self = record;
}

}  // namespace
