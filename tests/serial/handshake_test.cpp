/*
 * Exercises ComHandshake on an emulated COM1 and checks both the driver's record and what the far
 * end of the cable sees. A typical test opens the port, sets a mode and threshold, has the far end
 * fill the receive queue or switch CTS, and lets simulated time pass so that interrupts are taken.
 * Draining the queue with take then releases the stopped peer. A test that loops over cases shuts
 * the machine down before it opens the next.
 */
#include <string>

#include "tests/serial/fixture.h"

namespace serial_test {
namespace {

using platform::UART_IER;
using platform::UART_MCR;
using platform::getvect;

// Hardware interrupt levels 0 to 7 start at vector 8, so IRQ 4 is 8 + 4.
constexpr int kIrq4Vector = 12;

class Handshake : public DriverTest {
 protected:
  // The machine must be booted before the end can be cabled to its port. Divisor 6 gives 19200
  // baud, the rate that chars() assumes.
  COM open(std::uint16_t rxSize = 100) {
    boot(simMachine());
    end_ = cable(1);
    COM com = ComOpen(kCom1Code, 6, 3, rxSize, 100);
    EXPECT_NE(com, nullptr);
    return com;
  }
  static std::uint8_t mode(COM com) { return hsMode(record(com)->flow.load()); }
  // The extra byte holds the terminating 0 that ComGets writes after the data.
  void take(COM com, int count) {
    std::vector<char> buffer(count + 1);
    ComGets(com, buffer.data(), static_cast<std::int16_t>(count), 0);
  }
  std::shared_ptr<TestEnd> end_;
};

TEST_F(Handshake, ModesThresholdsAndHandlers) {
  struct Case {
    const char* name;
    int flags;
    std::uint16_t threshold;
    std::uint8_t mode;  // stored mode; unchanged from 0 when refused
    std::uint16_t thresh;
    bool flowHandler;
    std::uint8_t ier;
  };
  // The stored mode is flags & 0xBF, so 0x312 becomes 0x12 and 0xFF becomes 0xBF. A refused call
  // leaves the mode, threshold and fast handler of a newly opened port. The threshold is not
  // limited by the queue size: 3000 is stored although the queue holds 100.
  const Case cases[] = {
      {"0x40 acts as 0", 0x40, 5, 0x00, 5, false, 0x03},
      {"higher bits ignored", 0x312, 3000, 0x12, 3000, true, 0x0B},
      {"receive mode, threshold 0, refused", HS_RTS, 0, 0x00, 0, false, 0x01},
      {"receive mode, threshold 1, refused", HS_SENDXON | HS_CTS, 1, 0x00, 0, false, 0x01},
      {"receive mode, threshold 2", HS_DTR, 2, 0x01, 2, true, 0x03},
      {"HS_OBEYXON alone, threshold 0", HS_OBEYXON, 0, 0x08, 0, true, 0x03},
      {"line modes alone, threshold 0", HS_CTS | HS_DSR | HS_DCD, 0, 0xB0, 0, true, 0x0B},
      {"every mode", 0xFF, 10, 0xBF, 10, true, 0x0B},
  };
  for (const Case& c : cases) {
    COM com = open();
    runFor(chars(1));
    ComHandshake(com, c.flags, c.threshold);
    runFor(chars(1));
    EXPECT_EQ(mode(com), c.mode) << c.name;
    EXPECT_EQ(record(com)->thresh.load(), c.thresh) << c.name;
    EXPECT_EQ(getvect(kIrq4Vector), c.flowHandler ? Hvector[2] : Fvector[2]) << c.name;
    // THR-empty, when turned on, is off again once the handler found nothing.
    EXPECT_EQ(reg(kCom1, UART_IER), c.ier & ~0x02) << c.name;
    shutDown();
  }
}

TEST_F(Handshake, ModeChangesInstallTheRightHandler) {
  COM com = open();
  struct Step {
    int flags;
    bool flowHandler;
  };
  // All steps act on one open port. The second 0 checks that repeating a mode is harmless, and
  // 0x40 is masked away, so it also brings the fast handler back.
  const Step steps[] = {{HS_RTS | HS_CTS, true}, {HS_OBEYXON, true}, {0, false},
                        {0, false},              {HS_DSR, true},     {0x40, false}};
  for (const Step& s : steps) {
    ComHandshake(com, s.flags, 100);
    EXPECT_EQ(getvect(kIrq4Vector), s.flowHandler ? Hvector[2] : Fvector[2]) << s.flags;
    EXPECT_EQ(mode(com), s.flags & 0xBF);
  }
}

TEST_F(Handshake, TurningALineModeOffRaisesTheDroppedLine) {
  for (const int lineMode : {HS_RTS, HS_DTR}) {
    COM com = open();
    ComHandshake(com, HS_DTR | HS_RTS, 4);
    end_->send("abcd");
    runFor(chars(10));
    // Four bytes reach the threshold of 4, so DTR and RTS are both low and only OUT2 is left.
    EXPECT_EQ(reg(kCom1, UART_MCR), 0x08);
    // Nothing has been read, so the line whose mode stays on remains low. With HS_RTS turned off
    // the register reads 0x08 | 0x02 = 0x0A.
    ComHandshake(com, (HS_DTR | HS_RTS) & ~lineMode, 4);
    EXPECT_EQ(reg(kCom1, UART_MCR), 0x08 | lineMode);
    shutDown();
  }
}

TEST_F(Handshake, TurningObeyOffResumesAHeldTransmissionAtOnce) {
  COM com = open();
  ComHandshake(com, HS_OBEYXON, 0);
  end_->send(bytes({0x13}));  // one byte: taken at the FIFO's time-out
  runFor(chars(6));
  ComPuts(com, "held");
  runFor(chars(6));
  EXPECT_TRUE(end_->received.empty());
  ComHandshake(com, 0, 0);
  // Checked before any time passes: the call itself must clear the held state, not a later
  // interrupt.
  EXPECT_EQ(state(com), 0);
  runFor(chars(6));
  EXPECT_EQ(std::string(end_->received.begin(), end_->received.end()), "held");
}

TEST_F(Handshake, TurningSendXonOffSendsNoXon) {
  COM com = open();
  ComHandshake(com, HS_SENDXON, 4);
  end_->send("abcd");
  runFor(chars(10));
  EXPECT_EQ(end_->received, bytes({0x13}));
  EXPECT_EQ(state(com), ST_XOFFSENT | ST_FLOWSENT);
  // The XOFF is still outstanding here. Neither this change nor emptying the queue afterwards may
  // send an XON.
  ComHandshake(com, HS_RTS, 4);
  take(com, 4);
  runFor(chars(4));
  EXPECT_EQ(end_->received, bytes({0x13}));
  EXPECT_EQ(state(com) & (ST_XOFFSENT | ST_FLOWPEND), 0);
}

TEST_F(Handshake, ThreshCheckReleasesOneByteBelowHalfWithOneXon) {
  COM com = open();
  ComHandshake(com, HS_RTS | HS_SENDXON, 10);
  end_->send(std::string(10, 'x'));
  runFor(chars(20));
  EXPECT_FALSE(end_->outputs.rts);
  EXPECT_EQ(end_->received, bytes({0x13}));
  take(com, 5);  // fill 5: exactly half
  runFor(chars(3));
  EXPECT_FALSE(end_->outputs.rts);
  EXPECT_EQ(end_->received, bytes({0x13}));
  take(com, 1);  // fill 4
  runFor(chars(3));
  EXPECT_TRUE(end_->outputs.rts);
  EXPECT_EQ(end_->received, bytes({0x13, 0x11}));
  // The fill goes from 4 to 3 and then to 0, but the peer is already released, so no second XON
  // follows.
  take(com, 1);
  take(com, 3);
  runFor(chars(3));
  EXPECT_EQ(end_->received, bytes({0x13, 0x11}));
}

// Half of 2 is 1, and only a fill of 0 is below it. RTS is checked with no time passing, because
// the read itself raises it.
TEST_F(Handshake, ThresholdOfTwoReleasesOnlyWhenEmpty) {
  COM com = open();
  ComHandshake(com, HS_RTS, 2);
  end_->send("ab");
  runFor(chars(8));
  EXPECT_FALSE(end_->outputs.rts);
  take(com, 1);
  EXPECT_FALSE(end_->outputs.rts);
  take(com, 1);
  EXPECT_TRUE(end_->outputs.rts);
}

// The receive side's states under HS_SENDXON, walked through with the line
// gate holding flow characters back where a state must wait.
TEST_F(Handshake, SendXonStatesFollowTheirTable) {
  constexpr std::uint8_t kOpen = 0;
  // ST_XOFFSENT is set as soon as an XOFF is requested, and ST_FLOWPEND means that the character
  // is still unwritten. ST_FLOWPEND alone therefore stands for a waiting XON.
  constexpr std::uint8_t kXoffWaiting = ST_XOFFSENT | ST_FLOWPEND;
  constexpr std::uint8_t kStopped = ST_XOFFSENT;
  constexpr std::uint8_t kXonWaiting = ST_FLOWPEND;
  auto side = [](COM c) { return state(c) & (ST_XOFFSENT | ST_FLOWPEND); };
  const platform::ModemInputs ctsOn{true, true, true, false};
  const platform::ModemInputs ctsOff{false, true, true, false};

  COM com = open();
  ComHandshake(com, HS_SENDXON | HS_CTS, 10);
  EXPECT_EQ(side(com), kOpen);
  // CTS goes off before the data arrives, so that the XOFF requested at 10 bytes cannot leave yet.
  end_->setInputs(ctsOff);
  end_->send(std::string(10, 'x'));
  runFor(chars(14));
  EXPECT_EQ(side(com), kXoffWaiting);
  take(com, 6);  // below half before the XOFF went out: it is never written
  EXPECT_EQ(side(com), kXonWaiting);
  end_->send(std::string(6, 'y'));  // back at the threshold: XOFF replaces the XON
  runFor(chars(14));
  EXPECT_EQ(side(com), kXoffWaiting);
  end_->setInputs(ctsOn);
  runFor(chars(3));
  EXPECT_EQ(side(com), kStopped);
  // Three flow characters were requested while CTS was off, XOFF, XON and XOFF, but only the last
  // one is written.
  EXPECT_EQ(end_->received, bytes({0x13}));
  take(com, 6);  // the XON goes out at once: the line is on
  runFor(chars(3));
  EXPECT_EQ(side(com), kOpen);
  EXPECT_EQ(end_->received, bytes({0x13, 0x11}));
}

TEST_F(Handshake, PollerSettingDropsRtsWhenFullAndRaisesItBelowHalf) {
  COM com = open(3000);
  ComHandshake(com, HS_RTS | HS_CTS, 3000);
  // The threshold equals the queue size, so a peer that ignored RTS would keep sending into a full
  // queue.
  end_->obeyRts(true);
  end_->send(std::string(3100, 'r'));
  runFor(chars(3200));
  EXPECT_FALSE(end_->outputs.rts);
  EXPECT_EQ(rxFill(com), 3000);
  take(com, 1500);  // 1500 left: not below half
  EXPECT_FALSE(end_->outputs.rts);
  // 1499 bytes are left, the first fill below half of 3000.
  take(com, 1);
  EXPECT_TRUE(end_->outputs.rts);
  runFor(chars(120));
  EXPECT_EQ(end_->pending(), 0u);

  // Nothing is written while CTS is off; writing resumes when it comes on.
  end_->setInputs({false, true, true, false});
  // Gives the modem-status interrupt time to report CTS off before anything is queued.
  runFor(chars(1));
  EXPECT_EQ(ComPuts(com, "Y@\n"), 3);
  runFor(chars(10));
  EXPECT_TRUE(end_->received.empty());
  EXPECT_EQ(ComLenTx(com), 3);
  end_->setInputs({true, true, true, false});
  runFor(chars(5));
  EXPECT_EQ(std::string(end_->received.begin(), end_->received.end()), "Y@\n");
  EXPECT_EQ(ComLenTx(com), 0);
}

}  // namespace
}  // namespace serial_test
