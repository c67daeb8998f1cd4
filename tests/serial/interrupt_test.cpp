#include <algorithm>
#include <string>

#include "tests/serial/fixture.h"

namespace serial_test {

using ::boot::Description;

namespace {

using machine::UartVariant;
using platform::UART_IER;
using platform::UART_MCR;

class InterruptService : public DriverTest {
 protected:
  COM open(std::uint16_t rxSize = 256, std::uint16_t txSize = 256,
           UartVariant variant = UartVariant::U16550A) {
    ::boot::Description d = simMachine();
    d.com[0].uart = variant;
    boot(d);
    end_ = cable(1);
    COM com = ComOpen(kCom1Code, 6, 3, rxSize, txSize);
    EXPECT_NE(com, nullptr);
    return com;
  }
  std::shared_ptr<TestEnd> end_;
};

// Counted in the trace: the THR writes that follow each IIR read reporting
// THR empty, and one specific EOI per interrupt taken.
TEST_F(InterruptService, BurstIs16BytesOnTheFifoKindAndOneOtherwise) {
  struct Case {
    UartVariant variant;
    std::size_t burst;
  };
  const Case cases[] = {{UartVariant::U16550A, 16},
                        {UartVariant::U16450, 1},
                        {UartVariant::U8250, 1},
                        {UartVariant::U16750, 1},
                        {UartVariant::Tl16c750, 16}};
  const std::string text(40, 'q');
  for (const Case& c : cases) {
    ::boot::Description d = simMachine();
    d.com[0].uart = c.variant;
    d.trace = tracePath();
    boot(d);
    end_ = cable(1);
    COM com = ComOpen(kCom1Code, 6, 3, 256, 256);
    ASSERT_EQ(ComPuts(com, text.c_str()), 40);
    runFor(chars(50));
    EXPECT_EQ(std::string(end_->received.begin(), end_->received.end()), text);
    shutDown();

    std::vector<std::size_t> bursts;
    int interrupts = 0, acknowledgements = 0;
    bool inBurst = false;
    for (const TraceEvent& e : readTrace(d.trace)) {
      if (e.kind == TraceEvent::Interrupt) ++interrupts;
      if (e.kind == TraceEvent::Out && e.port == platform::PIC_COMMAND) {
        EXPECT_EQ(e.value, 0x64);
        ++acknowledgements;
      }
      if (e.kind == TraceEvent::In && e.port == kCom1 + platform::UART_IIR) {
        inBurst = (e.value & 0x07) == 0x02;
        if (inBurst) bursts.push_back(0);
      }
      if (inBurst && e.kind == TraceEvent::Out && e.port == kCom1 + platform::UART_TX) {
        ++bursts.back();
      }
    }
    EXPECT_EQ(*std::max_element(bursts.begin(), bursts.end()), c.burst);
    EXPECT_EQ(bursts.back(), 0u);  // the last pass found nothing and stopped
    EXPECT_EQ(acknowledgements, interrupts);
  }
}

TEST_F(InterruptService, ThrEmptyWithNothingQueuedTurnsItselfOff) {
  COM com = open();
  EXPECT_EQ(ComPuts(com, ""), 0);
  runFor(chars(1));
  EXPECT_EQ(reg(kCom1, UART_IER), 0x01);
  EXPECT_TRUE(end_->received.empty());
  EXPECT_EQ(ComPuts(com, "ok"), 2);
  runFor(chars(4));
  EXPECT_EQ(end_->received, bytes({'o', 'k'}));
  EXPECT_EQ(reg(kCom1, UART_IER), 0x01);
}

TEST_F(InterruptService, CharacterTimeOutIsServicedAsReceivedData) {
  COM com = open();
  end_->send("abcde");  // below the 14-byte trigger
  runFor(chars(5) + chars(1) / 2);
  EXPECT_EQ(rxFill(com), 0);
  runFor(chars(6));
  EXPECT_EQ(takeAll(com), bytes({'a', 'b', 'c', 'd', 'e'}));
}

TEST_F(InterruptService, XonAndXoffAreTakenOutOnlyWhenObeyed) {
  struct Case {
    const char* name;
    int mode;  // 0: the fast handler
    std::vector<std::uint8_t> stored;
    bool heldAfter;
  };
  const std::vector<std::uint8_t> sent = bytes({'a', 0x13, 0x91, 0x11, 0x93, 'b', 0x13});
  const Case cases[] = {
      {"fast handler", 0, sent, false},
      {"flow handler without HS_OBEYXON", HS_CTS, sent, false},
      {"HS_OBEYXON", HS_OBEYXON, bytes({'a', 0x91, 0x93, 'b'}), true},
  };
  for (const Case& c : cases) {
    COM com = open();
    ComHandshake(com, c.mode, 0);
    end_->send(sent);
    runFor(chars(20));
    EXPECT_EQ(takeAll(com), c.stored) << c.name;
    EXPECT_EQ((state(com) & ST_XOFFRCVD) != 0, c.heldAfter) << c.name;
    shutDown();
  }
}

TEST_F(InterruptService, LineGateHoldsDataAndFlowCharacters) {
  COM com = open(100, 100);
  ComHandshake(com, HS_CTS | HS_SENDXON, 10);
  end_->setInputs({false, true, true, false});  // CTS off
  runFor(chars(1));
  ComPuts(com, "hello");
  end_->send(std::string(10, 'r'));  // reaches the threshold: XOFF requested
  runFor(chars(20));
  EXPECT_TRUE(end_->received.empty());
  EXPECT_EQ(state(com), ST_XOFFSENT | ST_FLOWPEND);
  end_->setInputs({true, true, true, false});
  runFor(chars(10));
  EXPECT_EQ(end_->received, bytes({0x13, 'h', 'e', 'l', 'l', 'o'}));
  EXPECT_EQ(state(com), ST_XOFFSENT | ST_FLOWSENT);
}

TEST_F(InterruptService, PeersXoffHoldsDataButNotAFlowCharacter) {
  COM com = open(100, 100);
  ComHandshake(com, HS_OBEYXON | HS_SENDXON, 10);
  end_->send(bytes({0x13}));  // one byte: taken at the FIFO's time-out
  runFor(chars(6));
  ComPuts(com, "data");
  runFor(chars(10));
  EXPECT_TRUE(end_->received.empty());
  end_->send(std::string(10, 'r'));
  runFor(chars(18));
  EXPECT_EQ(end_->received, bytes({0x13}));
  end_->send(bytes({0x11}));
  runFor(chars(14));
  EXPECT_EQ(end_->received, bytes({0x13, 'd', 'a', 't', 'a'}));
}

TEST_F(InterruptService, ThresholdDropsLinesAfterEveryDrainAndRequestsOneXoffPerCrossing) {
  COM com = open(100, 100);
  ComHandshake(com, HS_DTR | HS_RTS | HS_SENDXON, 10);
  end_->send(std::string(9, 'a'));
  runFor(chars(12));
  EXPECT_TRUE(end_->outputs.rts);
  EXPECT_TRUE(end_->received.empty());
  end_->send("b");
  runFor(chars(3));
  EXPECT_FALSE(end_->outputs.rts);
  EXPECT_FALSE(end_->outputs.dtr);
  EXPECT_EQ(end_->received, bytes({0x13}));
  for (int i = 0; i < 3; ++i) {
    // Raised behind the driver's back: the next drain drops them again.
    platform::outportb(kCom1 + UART_MCR, 0x0B);
    runFor(chars(1));
    EXPECT_TRUE(end_->outputs.rts);
    end_->send("c");
    runFor(chars(8));
    EXPECT_FALSE(end_->outputs.rts) << i;
    EXPECT_FALSE(end_->outputs.dtr) << i;
  }
  EXPECT_EQ(end_->received, bytes({0x13}));
  // Drained below half and filled again: one XON, then one more XOFF.
  std::vector<char> buffer(32);
  ComGets(com, buffer.data(), 10, 0);
  runFor(chars(2));
  EXPECT_TRUE(end_->outputs.rts);
  end_->send(std::string(8, 'd'));
  runFor(chars(20));
  EXPECT_EQ(end_->received, bytes({0x13, 0x11, 0x13}));
}

// A byte that does not fit is lost; the bytes the same drain stored before
// it are kept, and on the flow handler the threshold step still runs.
TEST_F(InterruptService, FullQueueKeepsWhatFittedAndMarksTheLoss) {
  struct Case {
    const char* name;
    UartVariant variant;
    int mode;
  };
  const Case cases[] = {{"FIFO kind, fast handler", UartVariant::U16550A, 0},
                        {"FIFO kind, flow handler", UartVariant::U16550A, HS_RTS},
                        {"16450, fast handler", UartVariant::U16450, 0}};
  for (const Case& c : cases) {
    COM com = open(8, 8, c.variant);
    ComHandshake(com, c.mode, 8);
    end_->send("ABCDEFGHIJKL");  // one drain on the FIFO kind
    // Long enough for the time-outs that take the rest, one lost byte each.
    runFor(chars(40));
    EXPECT_NE(record(com)->status.load() & CS_RXOVER, 0) << c.name;
    EXPECT_EQ(rxFill(com), 8) << c.name;
    if (c.mode != 0) {
      EXPECT_FALSE(end_->outputs.rts) << c.name;
    }
    std::vector<char> buffer(16);
    ComGets(com, buffer.data(), 3, 0);
    EXPECT_STREQ(buffer.data(), "ABC") << c.name;
    // Room for three: the first three of the next bytes fit, the rest are lost.
    end_->send("mnopq");
    runFor(chars(12));
    const std::vector<std::uint8_t> rest = takeAll(com);
    EXPECT_EQ(std::string(rest.begin(), rest.end()), "DEFGHmno") << c.name;
    shutDown();
  }
}

TEST_F(InterruptService, DrainAndBurstWrapWithinOneInterrupt) {
  COM com = open(8, 20);
  end_->send("12345");
  runFor(chars(12));
  EXPECT_EQ(takeAll(com), bytes({'1', '2', '3', '4', '5'}));
  end_->send("abcdef");  // one drain that runs past the end of the storage
  runFor(chars(12));
  ComPortRecord* r = record(com);
  EXPECT_LT(r->rxWrite.load(), r->rxRead.load());
  EXPECT_EQ(takeAll(com), bytes({'a', 'b', 'c', 'd', 'e', 'f'}));

  ComPuts(com, "0123456789abcde");
  runFor(chars(20));
  end_->received.clear();
  ComPuts(com, "ABCDEFGHIJ");  // wraps: 6 bytes before the end, 4 after
  EXPECT_LT(r->txWrite.load(), r->txStart + 15);
  runFor(chars(14));
  EXPECT_EQ(std::string(end_->received.begin(), end_->received.end()), "ABCDEFGHIJ");
}

// Sources the driver never enables (line status; modem status under the
// fast handler) are cleared by reading their register, so the handler
// returns with nothing pending and the port keeps receiving.
TEST_F(InterruptService, SourcesNoStepServicesAreClearedByReadingTheirRegister) {
  struct Case {
    const char* name;
    std::uint8_t extraIer;
  };
  const Case cases[] = {{"modem status under the fast handler", platform::UART_IER_MSI},
                        {"receiver line status", platform::UART_IER_RLSI}};
  for (const Case& c : cases) {
    COM com = open();
    platform::outportb(kCom1 + UART_IER, 0x01 | c.extraIer);
    if (c.extraIer == platform::UART_IER_MSI) {
      end_->setInputs({false, true, true, false});
      runFor(chars(1));
      EXPECT_NE(record(com)->msrBits.load() & platform::UART_MSR_DCTS, 0) << c.name;
    } else {
      platform::Character broken;
      broken.value = 'e';
      broken.framing.baud = 115200.0 / 6;
      broken.framingError = true;
      kernel().schedule(kernel().now() + chars(1), [this, broken] { end_->deliverCharacter(broken); });
      runFor(chars(8));
      EXPECT_NE(record(com)->lsrBits.load() & platform::UART_LSR_FE, 0) << c.name;
    }
    EXPECT_EQ(reg(kCom1, platform::UART_IIR) & 0x07, 0x01) << c.name;
    end_->send("after");
    runFor(chars(12));
    const std::vector<std::uint8_t> got = takeAll(com);
    const std::string text(got.begin(), got.end());
    EXPECT_EQ(text.substr(text.size() - 5), "after") << c.name;
    shutDown();
  }
}

}  // namespace
}  // namespace serial_test

namespace serial_test {
namespace {

// Every level a port code can name, with either handler, reaches the record
// of the port opened on it: two ports on two levels, a byte waiting in each
// UART, and the vector of one level taken as the CPU takes it. The UARTs'
// own outputs are gated off (OUT2), so that only the level raised counts.
TEST_F(InterruptService, EveryLevelReachesItsOwnPort) {
  struct Case {
    int com1Level, com2Level;
    int mode;  // 0: the fast handler
  };
  const Case cases[] = {{2, 5, 0}, {6, 7, 0}, {4, 3, 0}, {3, 4, 0}, {7, 2, 0},
                        {2, 5, HS_CTS}, {6, 7, HS_CTS}, {4, 3, HS_CTS}, {5, 6, HS_CTS}};
  for (const Case& c : cases) {
    boot(simMachine());
    auto com1End = cable(1);
    auto com2End = cable(2);
    COM com1 = ComOpen(static_cast<std::uint16_t>((c.com1Level << 12) | kCom1), 6, 3, 64, 64);
    COM com2 = ComOpen(static_cast<std::uint16_t>((c.com2Level << 12) | kCom2), 6, 3, 64, 64);
    ASSERT_NE(com1, nullptr);
    ASSERT_NE(com2, nullptr);
    if (c.mode != 0) {
      ComHandshake(com1, c.mode, 0);
      ComHandshake(com2, c.mode, 0);
    }
    platform::outportb(kCom1 + UART_MCR, 0x03);
    platform::outportb(kCom2 + UART_MCR, 0x03);
    com1End->send("1");
    com2End->send("2");
    runFor(chars(8));  // past the FIFOs' time-out
    const auto take = [](int level) {
      platform::disable();
      platform::getvect(level + 8)();
      platform::enable();
    };
    const std::string name = std::to_string(c.com1Level) + "/" + std::to_string(c.com2Level) +
                             (c.mode != 0 ? ", flow handler" : ", fast handler");
    take(c.com1Level);
    EXPECT_EQ(takeAll(com1), bytes({'1'})) << name;
    EXPECT_EQ(rxFill(com2), 0) << name;
    take(c.com2Level);
    EXPECT_EQ(takeAll(com2), bytes({'2'})) << name;
    EXPECT_EQ(rxFill(com1), 0) << name;
    shutDown();
  }
}

}  // namespace
}  // namespace serial_test
