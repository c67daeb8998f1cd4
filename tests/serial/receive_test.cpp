/*
 * Drives bytes over a simulated cable into a small receive queue and checks how scanning, reading
 * and flushing treat them. Sending only schedules the bytes, so simulated time must run before the
 * queue is inspected. Scans report a position counted from the oldest byte and remove nothing,
 * reads consume from that same end, and a flush empties the queue without clearing the overrun
 * mark.
 */
#include <cstring>
#include <string>

#include "tests/serial/fixture.h"

namespace serial_test {
namespace {

class Receive : public DriverTest {
 protected:
  // A port with a queue of 8 whose positions sit `offset` bytes into the
  // storage, holding `text`.
  COM openHolding(const std::string& text, int offset = 0) {
    boot(simMachine());
    end_ = cable(1);
    COM com = ComOpen(kCom1Code, 6, 3, 8, 16);
    // Not an ASSERT, because those return without a value and cannot be used in a function that
    // returns a handle.
    EXPECT_NE(com, nullptr);
    if (offset != 0) {
      // Filling and then draining moves both read and write to the offset and leaves the queue
      // empty. The filler must itself fit, so the offset may not exceed the queue's 8 bytes.
      end_->send(std::string(offset, '-'));
      runFor(chars(offset + 6));
      takeAll(com);
    }
    end_->send(text);
    // The time allowed is one character per byte plus six. Fewer than 14 bytes do not reach the
    // FIFO trigger, so they are handed over only after the UART's timeout of about four
    // characters.
    runFor(chars(static_cast<int>(text.size()) + 6));
    EXPECT_EQ(rxFill(com), text.size());
    return com;
  }
  std::shared_ptr<TestEnd> end_;
};

TEST_F(Receive, ScanGivesThePositionOfTheFirstMatch) {
  struct Case {
    const char* name;
    int offset;
    int sought;
    std::uint16_t position;
  };
  // Positions start at 1, which leaves 0 to mean absent. From offset 6 in 9 bytes of storage, a, b
  // and x fill offsets 6 to 8 and d, e, x and g go to 0 to 3, yet e is still the fifth byte.
  const Case cases[] = {
      {"oldest", 0, 'a', 1},          {"k-th", 0, 'e', 5},
      {"first of two", 0, 'x', 3},    {"absent", 0, 'z', 0},
      {"across the wrap", 6, 'e', 5}, {"last, across the wrap", 6, 'g', 7},
      {"low 8 bits only", 0, 0x100 | 'b', 2},
  };
  for (const Case& c : cases) {
    COM com = openHolding("abxdexg", c.offset);
    EXPECT_EQ(ComRxScan(com, c.sought), c.position) << c.name;
    EXPECT_EQ(rxFill(com), 7) << c.name;
    shutDown();
  }
}

// A scan that found nothing resumes where it stopped only while nothing but
// arrivals has touched the queue.
TEST_F(Receive, ScanAgainCountsFromTheOldestByteWhateverHappenedBetween) {
  COM com = openHolding("ab");
  EXPECT_EQ(ComRxScan(com, '\n'), 0);
  EXPECT_EQ(ComRxScan(com, '\n'), 0) << "nothing new";
  end_->send("c\n");
  runFor(chars(8));
  EXPECT_EQ(ComRxScan(com, '\n'), 4) << "bytes that arrived since";
  EXPECT_EQ(ComRxScan(com, 'a'), 1) << "another byte sought";
  char buffer[16];
  // Takes only the a, leaving b, c and the newline. A resume point kept from before the read would
  // be one too high, where 3 is right.
  ComGets(com, buffer, 1, 0);
  EXPECT_EQ(ComRxScan(com, '\n'), 3) << "after a read";
  ComGets(com, buffer, 0, '\n');
  end_->send("de");
  runFor(chars(8));
  EXPECT_EQ(ComRxScan(com, '\n'), 0);
  ComFlushRx(com);
  end_->send("x\n");
  runFor(chars(8));
  EXPECT_EQ(ComRxScan(com, '\n'), 2) << "after a flush";
}

TEST_F(Receive, GetsAfterAScanTakesExactlyTheLine) {
  COM com = openHolding("ab\ncd", 5);
  const std::uint16_t position = ComRxScan(com, '\n');
  ASSERT_EQ(position, 3);
  char buffer[16];
  std::memset(buffer, 'x', sizeof buffer);
  EXPECT_EQ(ComGets(com, buffer, 50, '\n'), buffer);
  EXPECT_EQ(std::memcmp(buffer, "ab\n\0", 4), 0);
  EXPECT_EQ(buffer[4], 'x');
  EXPECT_EQ(ComRxScan(com, 'd'), 2);
}

TEST_F(Receive, GetsStopsAtTheTerminatorTheCountOrTheEnd) {
  struct Case {
    const char* name;
    std::string waiting;
    std::int16_t count;
    int terminator;
    std::string copied;  // without the closing 0 byte
    std::string left;
  };
  // The length is given because the 0 byte inside would otherwise end the string after the a.
  const std::string withNul("a\0b\n", 4);
  const Case cases[] = {
      {"count before terminator", "abcdef", 4, '\n', "abcd", "ef"},
      {"count equal to the line", "ab\ncd", 3, '\n', "ab\n", "cd"},
      {"count 0: to the terminator", "abc\nde", 0, '\n', "abc\n", "de"},
      {"count 0, no terminator: everything", "abcdef", 0, '\n', "abcdef", ""},
      {"negative count: no limit", "abcdef", -1, 'c', "abc", "def"},
      {"a 0 byte is data", withNul, 10, '\n', withNul, ""},
      {"0 as terminator", withNul, 10, 0, std::string("a\0", 2), "b\n"},
      {"empty queue", "", 10, '\n', "", ""},
  };
  for (const Case& c : cases) {
    COM com = openHolding(c.waiting);
    const std::uint8_t* readBefore = record(com)->rxRead.load();
    char buffer[16];
    // The filler shows how far the call wrote: after the copied bytes comes the closing 0, and the
    // byte behind it must still be x.
    std::memset(buffer, 'x', sizeof buffer);
    EXPECT_EQ(ComGets(com, buffer, c.count, c.terminator), buffer) << c.name;
    EXPECT_EQ(std::string(buffer, c.copied.size()), c.copied) << c.name;
    EXPECT_EQ(buffer[c.copied.size()], '\0') << c.name;
    EXPECT_EQ(buffer[c.copied.size() + 1], 'x') << c.name;
    EXPECT_EQ(rxFill(com), c.left.size()) << c.name;
    if (c.waiting.empty()) {
      EXPECT_EQ(record(com)->rxRead.load(), readBefore) << c.name;
    }
    char rest[16] = {};
    ComGets(com, rest, 0, 0x1FF);  // 0xFF: no such byte waiting
    EXPECT_EQ(std::string(rest, c.left.size()), c.left) << c.name;
    shutDown();
  }
}

TEST_F(Receive, GetsCopiesAcrossTheWrap) {
  COM com = openHolding("wrapped", 5);
  char buffer[16];
  ComGets(com, buffer, 0, 0);
  EXPECT_STREQ(buffer, "wrapped");
}

TEST_F(Receive, FlushKeepsTheOverrunMarkAndReleasesFlowControl) {
  COM com = openHolding("");
  ComHandshake(com, HS_RTS, 8);
  // Ten bytes meet a queue of eight and the far end keeps sending after RTS drops, so the queue
  // overruns and both effects can be checked at once.
  end_->send("0123456789");
  runFor(chars(18));
  EXPECT_FALSE(end_->outputs.rts);
  EXPECT_NE(record(com)->status.load() & CS_RXOVER, 0);
  ComFlushRx(com);
  EXPECT_TRUE(end_->outputs.rts);
  EXPECT_NE(record(com)->status.load() & CS_RXOVER, 0);
  EXPECT_EQ(ComRxScan(com, '9'), 0);
  char buffer[16];
  ComGets(com, buffer, 10, 0);
  EXPECT_STREQ(buffer, "");
  end_->send("new");
  runFor(chars(10));
  ComGets(com, buffer, 10, 0);
  EXPECT_STREQ(buffer, "new");
}

}  // namespace
}  // namespace serial_test

namespace serial_test {
namespace {

// The flush clears the receive FIFO with the trigger the open chose (14);
// a kind the open runs without FIFOs gets no FCR write from it.
TEST_F(Receive, FlushKeepsTheOpensReceiveTrigger) {
  struct Case {
    const char* name;
    machine::UartVariant variant;
    std::vector<std::uint8_t> flushFcr;
  };
  // 0xC3 is the 0xC1 left by the open plus bit 1, which clears the receive FIFO. Bits 7 and 6 must
  // be repeated, as each FCR write sets the trigger anew.
  const Case cases[] = {
      {"16550A", machine::UartVariant::U16550A, {0xC3}},
      {"TL16C750", machine::UartVariant::Tl16c750, {0xC3}},
      {"16750 clone", machine::UartVariant::U16750, {}},
      {"16550", machine::UartVariant::U16550, {}},
      {"16450", machine::UartVariant::U16450, {}},
  };
  // The FCR writes of an open and a close, with or without a flush between.
  const auto fcrWrites = [this](machine::UartVariant variant, bool flush) {
    ::boot::Description d = simMachine();
    d.com[0].uart = variant;
    d.trace = tracePath();
    boot(d);
    COM com = ComOpen(kCom1Code, 6, 3, 64, 64);
    EXPECT_NE(com, nullptr);
    if (flush) ComFlushRx(com);
    shutDown();
    std::vector<std::uint8_t> fcr;
    for (const TraceEvent& e : readTrace(d.trace)) {
      if (e.kind == TraceEvent::Out && e.port == kCom1 + platform::UART_FCR) fcr.push_back(e.value);
    }
    return fcr;
  };
  for (const Case& c : cases) {
    std::vector<std::uint8_t> expected = fcrWrites(c.variant, false);
    // Without at least one write, the end() - 1 below would point before the beginning.
    ASSERT_FALSE(expected.empty()) << c.name;
    expected.insert(expected.end() - 1, c.flushFcr.begin(), c.flushFcr.end());  // before the close's
    EXPECT_EQ(fcrWrites(c.variant, true), expected) << c.name;
  }
}

}  // namespace
}  // namespace serial_test
