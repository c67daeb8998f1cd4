/*
 * Exercises the ring buffers behind a port directly on a bare record, with no machine booted.
 * Allocation sets the start, end, read and write pointers, the fill and advance helpers work on
 * those pointers alone, and freeing returns them to null. The fixture compares the heap's block
 * count around each test, so a leaked queue fails it.
 */
#include <gtest/gtest.h>

#include "serial/com_internal.h"

namespace {

class Queues : public ::testing::Test {
 protected:
  // The armed failure is cancelled first so that it cannot reach into a later test. Both queues
  // are freed whether or not the test made them, which relies on freeing a null queue being
  // harmless.
  void TearDown() override {
    FailAllocation(0);
    FreeRxQ(&record_);
    FreeTxQ(&record_);
    EXPECT_EQ(LiveBlocks(), blocksBefore_);
  }
  ComPortRecord record_;

 private:
  std::size_t blocksBefore_ = LiveBlocks();
};

TEST_F(Queues, StorageIsOneByteMoreThanTheSize) {
  ASSERT_TRUE(AllocRxQ(&record_, 8));
  ASSERT_TRUE(AllocTxQ(&record_, 512));
  EXPECT_EQ(record_.rxEnd - record_.rxStart, 9);
  EXPECT_EQ(record_.rxRead.load(), record_.rxStart);
  EXPECT_EQ(record_.rxWrite.load(), record_.rxStart);
  EXPECT_EQ(record_.txEnd - record_.txStart, 513);
  EXPECT_EQ(record_.txRead.load(), record_.txStart);
  EXPECT_EQ(record_.txWrite.load(), record_.txStart);
}

// When write is behind read, the storage size is added: read 7 and write 2 give 2 - 7 + 9 = 4.
// Equal positions mean empty, so one byte stays unused and a full queue, such as read 5 and write
// 4, counts 8.
TEST_F(Queues, FillCountsAcrossTheWrap) {
  ASSERT_TRUE(AllocRxQ(&record_, 8));  // storage of 9 bytes: offsets 0..8
  struct Case {
    int read, write, fill;
  };
  const Case cases[] = {
      {0, 0, 0}, {0, 8, 8}, {3, 3, 0}, {2, 7, 5}, {7, 2, 4},
      {8, 0, 1}, {1, 0, 8}, {8, 7, 8}, {5, 4, 8}, {4, 5, 1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(queueFill(record_.rxStart + c.read, record_.rxStart + c.write, record_.rxStart,
                        record_.rxEnd),
              c.fill)
        << "read " << c.read << " write " << c.write;
  }
}

TEST_F(Queues, AdvancingOntoTheEndGoesBackToTheStart) {
  ASSERT_TRUE(AllocTxQ(&record_, 8));
  std::uint8_t* last = record_.txEnd - 1;
  EXPECT_EQ(advance(last, record_.txStart, record_.txEnd), record_.txStart);
  EXPECT_EQ(advance(record_.txStart, record_.txStart, record_.txEnd), record_.txStart + 1);
  // Read and write both at end - 1: one byte in puts write at start, fill 1.
  EXPECT_EQ(queueFill(last, record_.txStart, record_.txStart, record_.txEnd), 1);
}

TEST_F(Queues, NoQueueFillsToZero) {
  EXPECT_EQ(queueFill(record_.rxRead.load(), record_.rxWrite.load(), record_.rxStart,
                      record_.rxEnd),
            0);
}

TEST_F(Queues, FailedAllocationLeavesTheFieldsNull) {
  struct Case {
    const char* name;
    std::uint16_t size;
    unsigned failAt;
  };
  // 65535 + 1 wraps to 0 in 16 bits and fails without asking the heap.
  const Case cases[] = {{"heap exhausted", 100, 1}, {"size wraps to zero", 65535, 0}};
  for (const Case& c : cases) {
    const std::size_t blocks = LiveBlocks();
    FailAllocation(c.failAt);
    EXPECT_FALSE(AllocRxQ(&record_, c.size)) << c.name;
    // Armed again because the receive attempt may have used up the failure; the transmit request
    // is then the first one counted.
    FailAllocation(c.failAt);
    EXPECT_FALSE(AllocTxQ(&record_, c.size)) << c.name;
    FailAllocation(0);
    EXPECT_EQ(LiveBlocks(), blocks) << c.name;
    EXPECT_EQ(record_.rxStart, nullptr) << c.name;
    EXPECT_EQ(record_.rxRead.load(), nullptr) << c.name;
    EXPECT_EQ(record_.rxWrite.load(), nullptr) << c.name;
    EXPECT_EQ(record_.rxEnd, nullptr) << c.name;
    EXPECT_EQ(record_.txStart, nullptr) << c.name;
    EXPECT_EQ(record_.txEnd, nullptr) << c.name;
  }
}

// The first free sets the pointers to null, and the second recognises by them that there is
// nothing to release.
TEST_F(Queues, FreeingTwiceOrNeverMadeReleasesNothing) {
  const std::size_t blocks = LiveBlocks();
  FreeTxQ(&record_);  // never made
  EXPECT_EQ(LiveBlocks(), blocks);
  ASSERT_TRUE(AllocRxQ(&record_, 16));
  EXPECT_EQ(LiveBlocks(), blocks + 1);
  FreeRxQ(&record_);
  FreeRxQ(&record_);
  EXPECT_EQ(LiveBlocks(), blocks);
  EXPECT_EQ(record_.rxStart, nullptr);
  EXPECT_EQ(record_.rxRead.load(), nullptr);
  EXPECT_EQ(record_.rxWrite.load(), nullptr);
  EXPECT_EQ(record_.rxEnd, nullptr);
}

}  // namespace
