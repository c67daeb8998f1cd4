/*
 * Sends strings with ComPuts on a simulated machine and checks what the peer at the far end of the
 * cable receives. With a transmit size above zero the characters wait in a queue that drains as
 * time runs; with size zero ComPuts hands them to the UART itself. The tests move time on with
 * runFor, then compare ComPuts' return value, the driver's record and the peer's bytes.
 */
#include <string>

#include "tests/serial/fixture.h"

namespace serial_test {
namespace {

using platform::UART_MSR;

// The first input is CTS and the third is DCD, so the two constants differ in CTS alone.
const platform::ModemInputs kCtsOn{true, true, true, false};
const platform::ModemInputs kCtsOff{false, true, true, false};

class Transmit : public DriverTest {
 protected:
  // Boots a new machine with a new peer, so a loop that calls this again must call shutDown first.
  // A txSize of 0 selects the direct path.
  COM open(std::uint16_t txSize) {
    boot(simMachine());
    end_ = cable(1);
    COM com = ComOpen(kCom1Code, 6, 3, 64, txSize);
    EXPECT_NE(com, nullptr);
    return com;
  }
  std::string received() const { return std::string(end_->received.begin(), end_->received.end()); }
  std::shared_ptr<TestEnd> end_;
};

// The queue is held by CTS off while each case fills it; a first string
// that has already gone out moves the positions so that copies can wrap.
TEST_F(Transmit, QueuedPathCutsWhereTheQueueIsFull) {
  struct Case {
    const char* name;
    const char* before;  // sent and gone before the case
    const char* queued;  // queued while held
    const char* string;
    std::int16_t result;
    bool cut;
  };
  // A cut is flagged as soon as the queue has no room left, even if nothing was lost: 8 characters
  // into 8 places return 8 and still set CS_TXCUT. With 3 queued, 5 of the next 8 fit. Six
  // characters sent beforehand leave the positions at 6, so 7 more must run past the end of the
  // storage.
  const Case cases[] = {
      {"empty string", "", "", "", 0, false},
      {"fits", "", "", "abc", 3, false},
      {"exact fill", "", "", "abcdefgh", 8, true},
      {"longer than the room", "", "abc", "defghijk", 5, true},
      {"already full", "", "abcdefgh", "x", 0, true},
      {"empty string into a full queue", "", "abcdefgh", "", 0, true},
      {"wraps", "123456", "", "abcdefg", 7, false},
      {"wraps to exact fill", "12345", "", "abcdefgh", 8, true},
  };
  for (const Case& c : cases) {
    COM com = open(8);
    ComHandshake(com, HS_CTS, 0);
    ComPuts(com, c.before);
    runFor(chars(10));
    end_->setInputs(kCtsOff);
    // CTS must be seen as off before the queue is filled; a character that still went out would
    // free a place and change the expected counts.
    runFor(chars(1));
    ComPuts(com, c.queued);
    record(com)->status.fetchAnd(0);  // the case's own cut only
    EXPECT_EQ(ComPuts(com, c.string), c.result) << c.name;
    EXPECT_EQ((record(com)->status.load() & CS_TXCUT) != 0, c.cut) << c.name;
    EXPECT_EQ(ComLenTx(com), std::string(c.queued).size() + c.result) << c.name;
    end_->setInputs(kCtsOn);
    runFor(chars(12));
    // The peer must get the accepted prefix and nothing of the part that was cut off.
    EXPECT_EQ(received(), std::string(c.before) + c.queued + std::string(c.string, c.result))
        << c.name;
    EXPECT_EQ(ComLenTx(com), 0) << c.name;
    shutDown();
  }
}

TEST_F(Transmit, PollersRequestIntoAFreshQueue) {
  COM com = open(512);
  ComFlushTx(com);
  EXPECT_EQ(ComPuts(com, "Y@\n"), 3);
  EXPECT_EQ(record(com)->status.load(), 0);
  runFor(chars(5));
  EXPECT_EQ(received(), "Y@\n");
}

TEST_F(Transmit, LenTxCountsAcrossTheWrapAndIsZeroAfterAFlush) {
  COM com = open(10);
  ComHandshake(com, HS_CTS, 0);
  ComPuts(com, "1234567");
  runFor(chars(10));
  end_->setInputs(kCtsOff);
  runFor(chars(1));
  EXPECT_EQ(ComLenTx(com), 0);
  ComPuts(com, "abcdef");  // 4 before the end of the storage, 2 after
  // With the write position below the read position, a plain difference would be negative; the
  // length must still come out as 6.
  EXPECT_LT(record(com)->txWrite.load(), record(com)->txRead.load());
  EXPECT_EQ(ComLenTx(com), 6);
  ComFlushTx(com);
  EXPECT_EQ(ComLenTx(com), 0);
  end_->setInputs(kCtsOn);
  runFor(chars(8));
  EXPECT_EQ(received(), "1234567");
}

TEST_F(Transmit, DirectPathWritesEachCharacterItself) {
  COM com = open(0);
  EXPECT_EQ(ComLenTx(com), 0);
  EXPECT_EQ(ComPuts(com, "direct"), 6);
  // Three character times are enough for six characters because ComPuts has waited for THR along
  // the way; just the last ones are still in the UART.
  runFor(chars(3));
  EXPECT_EQ(received(), "direct");
  EXPECT_NE(record(com)->lsrBits.load() & platform::UART_LSR_THRE, 0);
}

TEST_F(Transmit, DirectPathStopsOnTheLineGateOrThePeersXoff) {
  struct Case {
    const char* name;
    int mode;
    platform::ModemInputs inputs;
    std::vector<std::uint8_t> fromPeer;
  };
  const Case cases[] = {
      {"CTS off", HS_CTS, kCtsOff, {}},
      {"DCD off", HS_DCD, {true, true, false, false}, {}},
      {"peer sent XOFF", HS_OBEYXON, kCtsOn, {0x13}},
  };
  for (const Case& c : cases) {
    COM com = open(0);
    end_->setInputs(c.inputs);
    runFor(chars(1));
    ComHandshake(com, c.mode, 0);
    end_->send(c.fromPeer);
    runFor(chars(8));
    // The upper four MSR bits are the line states; the lower four are change flags that a read
    // clears, so they are masked out.
    const std::uint8_t msr = reg(kCom1, UART_MSR) & 0xF0;
    EXPECT_EQ(ComPuts(com, "abc"), 0) << c.name;
    runFor(chars(3));
    EXPECT_TRUE(end_->received.empty()) << c.name;
    if ((c.mode & HS_CTS) != 0 || (c.mode & HS_DCD) != 0) {
      EXPECT_EQ(record(com)->msrBits.load() & 0xF0, msr) << c.name;
    }
    shutDown();
  }
}

// The handler writes an XOFF into THR while the direct path is sending; the
// direct path must wait for THR again rather than write over it.
TEST_F(Transmit, DirectPathNeverWritesOverAFlowCharacter) {
  for (std::uint64_t seed = 1; seed <= 20; ++seed) {
    ::boot::Description d = simMachine(seed);
    // A 16450 has no FIFO, so a second write to an occupied THR would replace the character in it.
    d.com[0].uart = machine::UartVariant::U16450;
    boot(d);
    end_ = cable(1);
    COM com = ComOpen(kCom1Code, 6, 3, 64, 0);
    ComHandshake(com, HS_SENDXON, 2);
    end_->send("zz");  // reaches the threshold while the string goes out
    const std::string text(12, 's');
    EXPECT_EQ(ComPuts(com, text.c_str()), 12);
    runFor(chars(4));
    std::string data;
    int xoffs = 0;
    for (std::uint8_t b : end_->received) {
      if (b == 0x13) {
        ++xoffs;
      } else {
        data.push_back(static_cast<char>(b));
      }
    }
    // With the XOFF taken out, all 12 characters must remain; an overwritten one would leave the
    // text short.
    EXPECT_EQ(data, text) << "seed " << seed;
    EXPECT_EQ(xoffs, 1) << "seed " << seed;
    shutDown();
  }
}

}  // namespace
}  // namespace serial_test
