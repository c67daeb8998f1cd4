#include "machine/uart.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "line/simulated/loopback_plug.h"
#include "machine_fixture.h"

namespace machine {
namespace {

using testing::UartRig;
using V = UartVariant;

constexpr std::uint16_t RBR = 0, THR = 0, IER = 1, IIR = 2, FCR = 2, LCR = 3, MCR = 4, LSR = 5,
                        MSR = 6, SCR = 7;

// The far end as a test drives it: characters and modem lines into the UART.
platform::Character character(std::uint8_t value, double baud = 9600.0) {
  platform::Character c;
  c.value = value;
  c.framing.baud = baud;
  return c;
}

// The open's identification: 1 8250, 2 16450, 4 16750, 0xC3 16550A.
int identify(UartRig& rig) {
  int type = 1;
  rig.out(SCR, 0xAA);
  if (rig.in(SCR) == 0xAA) {
    rig.out(SCR, 0x55);
    if (rig.in(SCR) == 0x55) type = 2;
  }
  rig.out(FCR, 0x20);
  const std::uint8_t iir = rig.in(IIR);
  rig.out(FCR, 0x00);
  if ((iir & 0x20) != 0) return 4;
  rig.out(FCR, 0xC1);
  if ((rig.in(IIR) & 0xC0) == 0xC0) type = 0xC3;
  return type;
}

struct VariantCase {
  V variant;
  std::uint8_t scratchAfter5A;
  std::uint8_t iirAfterFcr20;
  std::uint8_t iirAfterFcrC1;
  int type;
};

class UartVariants : public ::testing::TestWithParam<VariantCase> {};

std::string variantName(const ::testing::TestParamInfo<VariantCase>& test) {
  static const char* const kNames[] = {"U8250", "U16450", "U16550", "U16550A", "U16750", "Tl16c750"};
  return kNames[static_cast<int>(test.param.variant)];
}

TEST_P(UartVariants, ResetValuesAndIdentification) {
  const VariantCase& c = GetParam();
  UartRig rig(c.variant);
  EXPECT_EQ(rig.in(IER), 0x00);
  EXPECT_EQ(rig.in(IIR), 0x01);
  EXPECT_EQ(rig.in(LCR), 0x00);
  EXPECT_EQ(rig.in(MCR), 0x00);
  EXPECT_EQ(rig.in(LSR), 0x60);
  EXPECT_EQ(rig.in(MSR), 0x00);
  rig.out(SCR, 0x5A);
  EXPECT_EQ(rig.in(SCR), c.scratchAfter5A);

  rig.out(FCR, 0x20);
  EXPECT_EQ(rig.in(IIR), c.iirAfterFcr20);
  rig.out(FCR, 0x00);
  rig.out(FCR, 0xC1);
  EXPECT_EQ(rig.in(IIR), c.iirAfterFcrC1);
  rig.out(FCR, 0x00);

  UartRig fresh(c.variant);
  EXPECT_EQ(identify(fresh), c.type);
}

INSTANTIATE_TEST_SUITE_P(
    AllParts, UartVariants,
    ::testing::Values(VariantCase{V::U8250, 0xFF, 0x01, 0x01, 1},
                      VariantCase{V::U16450, 0x5A, 0x01, 0x01, 2},
                      VariantCase{V::U16550, 0x5A, 0x01, 0x81, 2},
                      VariantCase{V::U16550A, 0x5A, 0x01, 0xC1, 0xC3},
                      VariantCase{V::U16750, 0x5A, 0x21, 0xC1, 4},
                      VariantCase{V::Tl16c750, 0x5A, 0x01, 0xC1, 0xC3}),
    variantName);

// Two ways to look for the 64-byte FIFO: FCR 0x20 with DLAB clear, as the
// driver's open does, and FCR 0x21 once with DLAB clear and once with it
// set, as other probes do. Each sequence's IIR reads, then how deep the
// receive FIFO is as it leaves it.
struct ProbeStep {
  std::uint16_t offset;
  int value;  // -1: a read of IIR
};
const std::vector<ProbeStep> kFcr20Probe = {{FCR, 0x20}, {IIR, -1}, {FCR, 0x00}, {FCR, 0xC1}, {IIR, -1}};
const std::vector<ProbeStep> kDlabFirstProbe = {{LCR, 0x03}, {FCR, 0x21}, {IIR, -1}, {FCR, 0x01},
                                                {LCR, 0x83}, {FCR, 0x21}, {IIR, -1}, {LCR, 0x03}};

TEST(Uart, ProbeSequencesFindTheFifoEachPartHas) {
  struct Case {
    const char* name;
    V variant;
    const std::vector<ProbeStep>* probe;
    std::vector<std::uint8_t> iirReads;
    int depth;
  };
  const Case cases[] = {
      {"16550A, FCR 0x20", V::U16550A, &kFcr20Probe, {0x01, 0xC1}, 16},
      {"16750 clone, FCR 0x20", V::U16750, &kFcr20Probe, {0x21, 0xC1}, 16},
      {"TL16C750, FCR 0x20", V::Tl16c750, &kFcr20Probe, {0x01, 0xC1}, 16},
      {"16450, FCR 0x20", V::U16450, &kFcr20Probe, {0x01, 0x01}, 1},
      {"16550A, DLAB first", V::U16550A, &kDlabFirstProbe, {0xC1, 0xC1}, 16},
      {"16750 clone, DLAB first", V::U16750, &kDlabFirstProbe, {0xE1, 0xE1}, 64},
      {"TL16C750, DLAB first", V::Tl16c750, &kDlabFirstProbe, {0xC1, 0xE1}, 64},
      {"16450, DLAB first", V::U16450, &kDlabFirstProbe, {0x01, 0x01}, 1},
  };
  for (const Case& c : cases) {
    UartRig rig(c.variant);
    rig.program(12, 0x03);
    std::vector<std::uint8_t> reads;
    for (const ProbeStep& step : *c.probe) {
      if (step.value < 0) {
        reads.push_back(rig.in(step.offset));
      } else {
        rig.out(step.offset, static_cast<std::uint8_t>(step.value));
      }
    }
    EXPECT_EQ(reads, c.iirReads) << c.name;
    for (int i = 0; i < c.depth; ++i) rig.uart.receiveCharacter(character('d'));
    EXPECT_EQ(rig.in(LSR) & 0x02, 0x00) << c.name;
    rig.uart.receiveCharacter(character('o'));
    EXPECT_EQ(rig.in(LSR) & 0x02, 0x02) << c.name << ": one more overruns";
  }
}

// The datasheet part takes FCR bit 5 only in a write that sets bit 0 too,
// with DLAB set; any other write leaves the depth as it was.
TEST(Uart, Tl16c750TakesBit5OnlyWithDlabAndFifoEnable) {
  struct Case {
    const char* name;
    std::uint8_t lcr;
    std::uint8_t fcr;
    std::uint8_t iir;  // after the write and FCR 0x01 with DLAB clear
  };
  const Case cases[] = {
      {"DLAB set, enable set", 0x83, 0x21, 0xE1},
      {"DLAB set, enable clear", 0x83, 0x20, 0xC1},
      {"DLAB clear, enable set", 0x03, 0x21, 0xC1},
  };
  for (const Case& c : cases) {
    UartRig rig(V::Tl16c750);
    rig.program(12, 0x03);
    rig.out(LCR, c.lcr);
    rig.out(FCR, c.fcr);
    rig.out(LCR, 0x03);
    rig.out(FCR, 0x01);
    EXPECT_EQ(rig.in(IIR), c.iir) << c.name;
  }
  UartRig rig(V::Tl16c750);  // bit 5 cleared the same way only
  rig.out(LCR, 0x83);
  rig.out(FCR, 0x21);
  rig.out(LCR, 0x03);
  rig.out(FCR, 0x01);
  EXPECT_EQ(rig.in(IIR), 0xE1);
  rig.out(LCR, 0x83);
  rig.out(FCR, 0x01);
  rig.out(LCR, 0x03);
  EXPECT_EQ(rig.in(IIR), 0xC1);
}

TEST(Uart, DivisorLatchRoundTripsAndLeavesTheDataRegistersAlone) {
  for (std::uint16_t divisor : {1, 2, 3, 6, 12, 24, 48, 96, 0x0180, 0x0417, 0x0900, 0xFFFF}) {
    UartRig rig(V::U16550A);
    rig.out(IER, 0x05);
    rig.program(divisor, 0x83);  // DLAB still on
    EXPECT_EQ(rig.in(0), divisor & 0xFF) << divisor;
    EXPECT_EQ(rig.in(1), divisor >> 8) << divisor;
    rig.out(LCR, 0x03);
    EXPECT_EQ(rig.in(IER), 0x05) << divisor;
    EXPECT_DOUBLE_EQ(rig.uart.framing().baud, 115200.0 / divisor);
  }
}

TEST(Uart, FramingFollowsLcr) {
  struct Case {
    std::uint8_t lcr;
    int dataBits;
    platform::Parity parity;
    double stopBits;
  };
  const Case cases[] = {
      {0x03, 8, platform::Parity::None, 1.0}, {0x00, 5, platform::Parity::None, 1.0},
      {0x04, 5, platform::Parity::None, 1.5}, {0x07, 8, platform::Parity::None, 2.0},
      {0x1A, 7, platform::Parity::Even, 1.0}, {0x0A, 7, platform::Parity::Odd, 1.0},
      {0x2B, 8, platform::Parity::Mark, 1.0}, {0x3B, 8, platform::Parity::Space, 1.0},
  };
  for (const Case& c : cases) {
    UartRig rig;
    rig.out(LCR, c.lcr);
    const platform::Framing f = rig.uart.framing();
    EXPECT_EQ(f.dataBits, c.dataBits) << int(c.lcr);
    EXPECT_EQ(f.parity, c.parity) << int(c.lcr);
    EXPECT_EQ(f.stopBits, c.stopBits) << int(c.lcr);
  }
}

TEST(Uart, InterruptPriorityWithEverySourcePending) {
  UartRig rig(V::U16450);
  rig.program(12, 0x03);
  rig.out(IER, 0x0F);  // THR empty pending at once
  rig.uart.receiveCharacter(character('a'));
  rig.uart.receiveCharacter(character('b'));  // overrun
  rig.uart.setModemInputs(platform::ModemInputs{.cts = true});
  EXPECT_EQ(rig.in(IIR), 0x06);
  EXPECT_EQ(rig.in(LSR) & 0x03, 0x03);  // OE and DR; clears the line status
  EXPECT_EQ(rig.in(IIR), 0x04);
  EXPECT_EQ(rig.in(RBR), 'b');  // the newer character took the buffer
  EXPECT_EQ(rig.in(IIR), 0x02);  // reported, so cleared
  EXPECT_EQ(rig.in(IIR), 0x00);
  EXPECT_EQ(rig.in(MSR), 0x11);
  EXPECT_EQ(rig.in(IIR), 0x01);
}

// Each line error the receiver can see, with every other source pending
// too: the line status interrupt comes first, and the LSR read that reports
// the error ends it. Without IER bit 2 the same error raises nothing of
// its own.
TEST(Uart, LineStatusInterruptOutranksEverySourceAndEndsWithTheLsrRead) {
  struct Case {
    const char* name;
    V variant;
    std::uint8_t fcr;
    std::vector<platform::Character> received;
    std::uint8_t error;  // the LSR bit
  };
  platform::Character framingError = character('f');
  framingError.framingError = true;
  platform::Character lineBreak = character(0x55);
  lineBreak.lineBreak = true;
  std::vector<platform::Character> seventeen(17, character('o'));
  const Case cases[] = {
      {"overrun, 16450", V::U16450, 0x00, {character('a'), character('b')}, 0x02},
      {"overrun, full FIFO", V::U16550A, 0x01, seventeen, 0x02},
      {"framing error", V::U16550A, 0x01, {framingError}, 0x08},
      {"another rate", V::U16450, 0x00, {character('r', 2400.0)}, 0x08},
      {"break", V::U16550A, 0x01, {lineBreak}, 0x10},
  };
  for (const Case& c : cases) {
    for (const std::uint8_t ier : {0x0F, 0x0B}) {
      UartRig rig(c.variant);
      rig.program(12, 0x03);
      rig.out(FCR, c.fcr);
      rig.out(IER, ier);  // THR empty pending at once
      rig.out(MCR, 0x08);
      rig.uart.setModemInputs(platform::ModemInputs{.cts = true});
      for (const platform::Character& received : c.received) rig.uart.receiveCharacter(received);
      EXPECT_TRUE(rig.edgeLatched()) << c.name;
      if (ier == 0x0B) {
        EXPECT_EQ(rig.in(IIR) & 0x0F, 0x04) << c.name << ", line status interrupt off";
        continue;
      }
      EXPECT_EQ(rig.in(IIR) & 0x0F, 0x06) << c.name;
      EXPECT_EQ(rig.in(IIR) & 0x0F, 0x06) << c.name << ": an IIR read does not end it";
      EXPECT_EQ(rig.in(LSR) & c.error, c.error) << c.name;
      EXPECT_EQ(rig.in(IIR) & 0x0F, 0x04) << c.name << ": received data next";
      EXPECT_EQ(rig.in(LSR) & 0x1E, 0x00) << c.name;
    }
  }
}

// With the line status interrupt the only receiver interrupt enabled, a
// run handed over ahead still raises the output at the very character
// that errs, and a clean run never.
TEST(Uart, LineStatusAloneRaisesTheOutputWhenTheErrorArrives) {
  struct Case {
    const char* name;
    V variant;
    std::uint8_t fcr;
    int count;
    int breakAt;  // index of a break in the run, or -1
    int raisedBy;  // index of the character whose end raises it, or -1
  };
  const Case cases[] = {
      {"a break first", V::U16550A, 0xC1, 3, 0, 0},
      {"overrun of a full FIFO", V::U16550A, 0xC1, 20, -1, 16},
      {"overrun of a 16450", V::U16450, 0x00, 3, -1, 1},
      {"a clean run", V::U16550A, 0xC1, 10, -1, -1},
  };
  for (const Case& c : cases) {
    UartRig rig(c.variant);
    rig.program(12, 0x03);
    rig.out(FCR, c.fcr);
    rig.out(IER, 0x04);
    rig.out(MCR, 0x08);
    rig.drives.clear();
    const Nanos time = rig.uart.framing().characterTime();
    std::vector<Nanos> ends;
    for (int i = 0; i < c.count; ++i) {
      platform::Character sent = character(static_cast<std::uint8_t>('a' + i));
      sent.lineBreak = i == c.breakAt;
      sent.end = rig.kernel.now() + (i + 1) * time;
      ends.push_back(sent.end);
      rig.uart.receiveCharacter(sent);
    }
    rig.kernel.waitUntil(ends.back() + 10 * time);
    if (c.raisedBy < 0) {
      EXPECT_TRUE(rig.drives.empty()) << c.name;
      continue;
    }
    ASSERT_EQ(rig.drives.size(), 1u) << c.name;
    EXPECT_EQ(rig.drives[0], std::pair(ends[static_cast<std::size_t>(c.raisedBy)], IrqDrive::High))
        << c.name;
    EXPECT_EQ(rig.in(IIR) & 0x0F, 0x06) << c.name;
  }
}

// Switching the FIFOs on or off, or between 16 and 64 bytes, empties them
// and drops a time-out already latched; rewriting the same mode keeps both.
TEST(Uart, SwitchingTheFifoModeDropsContentsAndTheTimeOut) {
  struct Case {
    const char* name;
    V variant;
    std::uint8_t before;
    std::uint8_t after;
    bool kept;
  };
  const Case cases[] = {
      {"16550A, off", V::U16550A, 0xC1, 0x00, false},
      {"16750, 16 to 64 bytes", V::U16750, 0xC1, 0xE1, false},
      {"16750, 64 to 16 bytes", V::U16750, 0xE1, 0xC1, false},
      {"TL16C750, 16 to 64 bytes", V::Tl16c750, 0xC1, 0xE1, false},
      {"TL16C750, 64 to 16 bytes", V::Tl16c750, 0xE1, 0xC1, false},
      {"16550A, the same mode again", V::U16550A, 0xC1, 0xC1, true},
      {"16750, the same mode again", V::U16750, 0xE1, 0xE1, true},
  };
  for (const Case& c : cases) {
    UartRig rig(c.variant);
    rig.program(12, 0x83);  // DLAB set: the datasheet part takes bit 5
    rig.out(FCR, c.before);
    rig.out(LCR, 0x03);
    rig.out(IER, 0x01);
    rig.out(MCR, 0x08);
    rig.uart.receiveCharacter(character('a'));
    rig.uart.receiveCharacter(character('b'));
    rig.runFor(5 * rig.uart.framing().characterTime());
    ASSERT_EQ(rig.in(IIR) & 0x0F, 0x0C) << c.name;
    rig.out(LCR, 0x83);
    rig.out(FCR, c.after);
    rig.out(LCR, 0x03);
    EXPECT_EQ(rig.in(IIR) & 0x0F, c.kept ? 0x0C : 0x01) << c.name;
    EXPECT_EQ(rig.in(LSR) & 0x01, c.kept ? 0x01 : 0x00) << c.name;
    rig.runFor(10 * rig.uart.framing().characterTime());
    EXPECT_EQ(rig.in(IIR) & 0x0F, c.kept ? 0x0C : 0x01) << c.name << ", later";
  }
}

TEST(Uart, ThrEmptyIsClearedOnlyByTheIirReadThatReportsIt) {
  UartRig rig(V::U16450);
  rig.program(12, 0x03);
  rig.out(IER, 0x03);
  rig.uart.receiveCharacter(character('x'));
  EXPECT_EQ(rig.in(IIR), 0x04);  // received data outranks it
  EXPECT_EQ(rig.in(RBR), 'x');
  EXPECT_EQ(rig.in(IIR), 0x02);  // still pending
  EXPECT_EQ(rig.in(IIR), 0x01);
  rig.out(IER, 0x03);  // re-armed by an IER write while empty
  EXPECT_EQ(rig.in(IIR), 0x02);
  rig.out(IER, 0x02);
  rig.out(THR, 'y');  // moves to the shift register at once: empty again
  EXPECT_EQ(rig.in(IIR), 0x02);
  rig.out(THR, 'z');  // holding register now full
  EXPECT_EQ(rig.in(IIR), 0x01);
  EXPECT_EQ(rig.in(LSR) & 0x60, 0x00);
  rig.runFor(rig.uart.framing().characterTime());
  EXPECT_EQ(rig.in(IIR), 0x02);  // 'z' moved on when 'y' ended
  EXPECT_EQ(rig.in(LSR) & 0x60, 0x20);
  rig.runFor(rig.uart.framing().characterTime());
  EXPECT_EQ(rig.in(LSR) & 0x60, 0x60);
}

// A THR write drops THR empty; an idle transmitter takes the byte at once
// and raises it again, so that the 8259A sees a fresh edge. A busy one
// leaves the output low until its character ends.
TEST(Uart, ThrWritesDropTheOutputAndAnIdleTransmitterRaisesItAgain) {
  struct Case {
    V variant;
    std::uint8_t fcr;
  };
  for (const Case& c : {Case{V::U16450, 0x00}, Case{V::U16550A, 0x01}}) {
    UartRig rig(c.variant);
    rig.program(12, 0x03);
    rig.out(FCR, c.fcr);
    rig.out(MCR, 0x08);
    rig.out(IER, 0x02);
    ASSERT_EQ(rig.drives.back().second, IrqDrive::High);
    const Nanos start = rig.kernel.now();
    rig.drives.clear();
    rig.out(THR, 'a');
    const Nanos written = rig.kernel.now();
    EXPECT_EQ(rig.drives, (std::vector<std::pair<Nanos, IrqDrive>>{{written, IrqDrive::Low},
                                                                  {written, IrqDrive::High}}));
    rig.drives.clear();
    rig.out(THR, 'b');
    EXPECT_EQ(rig.drives,
              (std::vector<std::pair<Nanos, IrqDrive>>{{rig.kernel.now(), IrqDrive::Low}}));
    rig.drives.clear();
    rig.out(THR, 'c');  // THR empty already down: nothing changes
    EXPECT_TRUE(rig.drives.empty());
    const Nanos time = rig.uart.framing().characterTime();
    rig.kernel.waitUntil(start + 3 * time);
    // Empty again once the holding register or the FIFO has nothing left:
    // as 'a' ends, the 16450's 'c' (it overwrote 'b') moves on; the FIFO
    // still holds 'c' while 'b' goes out.
    ASSERT_FALSE(rig.drives.empty());
    EXPECT_EQ(rig.drives.front().second, IrqDrive::High);
    EXPECT_EQ(rig.drives.front().first, c.fcr == 0 ? written + time : written + 2 * time);
  }
}

TEST(Uart, FifoThrEmptyMeansTheWholeFifoIsEmpty) {
  UartRig rig(V::U16550A);
  rig.program(1, 0x03);
  rig.out(FCR, 0x07);
  rig.out(IER, 0x02);
  EXPECT_EQ(rig.in(IIR), 0xC2);
  for (int i = 0; i < 16; ++i) rig.out(THR, static_cast<std::uint8_t>(i));
  EXPECT_EQ(rig.in(IIR), 0xC1);
  const Nanos ct = rig.uart.framing().characterTime();
  rig.runFor(15 * ct - 1);
  EXPECT_EQ(rig.in(LSR) & 0x20, 0x00);  // one byte still waits
  rig.runFor(1);
  EXPECT_EQ(rig.in(LSR) & 0x60, 0x20);
  EXPECT_EQ(rig.in(IIR), 0xC2);
}

TEST(Uart, ReceiveTriggerLevels) {
  struct Case {
    V variant;
    std::uint8_t fcr;
    int level;
  };
  const Case cases[] = {
      {V::U16550A, 0x01, 1},   {V::U16550A, 0x41, 4},   {V::U16550A, 0x81, 8},
      {V::U16550A, 0xC1, 14},  {V::U16750, 0x21, 1},    {V::U16750, 0x61, 16},
      {V::U16750, 0xA1, 32},   {V::U16750, 0xE1, 56},   {V::Tl16c750, 0x21, 1},
      {V::Tl16c750, 0x61, 16}, {V::Tl16c750, 0xA1, 32}, {V::Tl16c750, 0xE1, 56},
      {V::Tl16c750, 0xC1, 14},
  };
  for (const Case& c : cases) {
    UartRig rig(c.variant);
    // DLAB set for the FCR write, which the datasheet part needs for bit 5.
    rig.program(12, 0x83);
    rig.out(FCR, c.fcr);
    rig.out(LCR, 0x03);
    rig.out(IER, 0x01);
    for (int i = 1; i < c.level; ++i) rig.uart.receiveCharacter(character('a'));
    EXPECT_EQ(rig.in(IIR) & 0x0F, 0x01) << int(c.fcr);
    rig.uart.receiveCharacter(character('a'));
    EXPECT_EQ(rig.in(IIR) & 0x0F, 0x04) << int(c.fcr);
    rig.in(RBR);
    if (c.level > 1) {
      EXPECT_EQ(rig.in(IIR) & 0x0F, 0x01) << "below the level again";
    }
  }
}

TEST(Uart, CharacterTimeOutAfterFourCharacterTimes) {
  UartRig rig(V::U16550A);
  rig.program(12, 0x03);
  rig.out(FCR, 0xC1);
  rig.out(IER, 0x01);
  rig.out(MCR, 0x08);
  const Nanos ct = rig.uart.framing().characterTime();
  rig.uart.receiveCharacter(character('a'));
  rig.uart.receiveCharacter(character('b'));
  rig.runFor(4 * ct - 1);
  EXPECT_EQ(rig.in(IIR), 0xC1);
  rig.runFor(1);
  EXPECT_TRUE(rig.edgeLatched());
  EXPECT_EQ(rig.in(IIR), 0xCC);
  EXPECT_EQ(rig.in(RBR), 'a');  // one read clears it and restarts the timer
  EXPECT_EQ(rig.in(IIR), 0xC1);
  rig.runFor(4 * ct);
  EXPECT_EQ(rig.in(IIR), 0xCC);
  EXPECT_EQ(rig.in(RBR), 'b');
  rig.runFor(10 * ct);
  EXPECT_EQ(rig.in(IIR), 0xC1);  // nothing left, no time-out
}

TEST(Uart, FullFifoKeepsItsContentAndReportsOverrun) {
  struct Case {
    V variant;
    std::uint8_t fcr;
    int depth;
  };
  for (const Case& c : {Case{V::U16550A, 0x01, 16}, Case{V::U16750, 0x21, 64},
                        Case{V::U16450, 0x00, 1}}) {
    UartRig rig(c.variant);
    rig.program(12, 0x03);
    rig.out(FCR, c.fcr);
    for (int i = 0; i < c.depth; ++i) {
      rig.uart.receiveCharacter(character(static_cast<std::uint8_t>(i)));
    }
    EXPECT_EQ(rig.in(LSR) & 0x03, 0x01) << c.depth;
    rig.uart.receiveCharacter(character(0xEE));
    EXPECT_EQ(rig.in(LSR) & 0x03, 0x03) << c.depth;
    EXPECT_EQ(rig.in(LSR) & 0x03, 0x01);  // OE cleared by the read
    if (c.depth == 1) {
      EXPECT_EQ(rig.in(RBR), 0xEE);  // a holding register is overwritten
      continue;
    }
    for (int i = 0; i < c.depth; ++i) EXPECT_EQ(rig.in(RBR), i);
    EXPECT_EQ(rig.in(LSR) & 0x01, 0x00);
  }
}

TEST(Uart, FcrResetsSelfClear) {
  UartRig rig(V::U16550A);
  rig.program(12, 0x03);
  rig.out(FCR, 0x01);
  rig.uart.receiveCharacter(character('a'));
  rig.out(FCR, 0x03);
  EXPECT_EQ(rig.in(LSR) & 0x01, 0x00);
  rig.uart.receiveCharacter(character('b'));  // the reset bit did not stick
  EXPECT_EQ(rig.in(RBR), 'b');
  EXPECT_EQ(rig.in(IIR), 0xC1);
}

TEST(Uart, LineErrorsAndFifoErrorBit) {
  UartRig rig(V::U16550A);
  rig.program(12, 0x03);
  rig.out(FCR, 0x01);
  rig.out(IER, 0x04);
  rig.uart.receiveCharacter(character('g'));
  rig.uart.receiveCharacter(character('h', 2400.0));  // wrong rate: garbled
  platform::Character brk = character(0x55);
  brk.lineBreak = true;
  rig.uart.receiveCharacter(brk);
  EXPECT_EQ(rig.in(IIR), 0xC1);  // errors show when their character is next
  EXPECT_EQ(rig.in(LSR), 0xE1);  // FIFOE, TEMT, THRE, DR
  EXPECT_EQ(rig.in(RBR), 'g');
  EXPECT_EQ(rig.in(IIR), 0xC6);
  EXPECT_EQ(rig.in(LSR), 0xE9);  // FE
  EXPECT_NE(rig.in(RBR), 'h');
  EXPECT_EQ(rig.in(LSR), 0xF1);  // BI
  EXPECT_EQ(rig.in(RBR), 0x00);
  EXPECT_EQ(rig.in(LSR), 0x60);
}

// LSR bit 7 stays while any character in error is held, however the FIFO
// lets them go; a clean character afterwards does not bring it back.
TEST(Uart, FifoErrorBitEndsWithTheLastCharacterInError) {
  struct Case {
    const char* how;
    std::function<void(UartRig&)> letGo;
  };
  const Case cases[] = {
      {"read out", [](UartRig& rig) {
         for (int i = 0; i < 3; ++i) rig.in(RBR);
       }},
      {"receive FIFO reset", [](UartRig& rig) { rig.out(FCR, 0x03); }},
      {"FIFOs off and on", [](UartRig& rig) {
         rig.out(FCR, 0x00);
         rig.out(FCR, 0x01);
       }},
  };
  for (const Case& c : cases) {
    UartRig rig(V::U16550A);
    rig.program(12, 0x03);
    rig.out(FCR, 0x01);
    rig.uart.receiveCharacter(character('a', 2400.0));  // misframed
    rig.uart.receiveCharacter(character('b'));
    rig.uart.receiveCharacter(character('c', 2400.0));
    EXPECT_EQ(rig.in(LSR) & 0x80, 0x80) << c.how;
    rig.in(RBR);
    EXPECT_EQ(rig.in(LSR) & 0x80, 0x80) << c.how << ": the third is still held";
    c.letGo(rig);
    EXPECT_EQ(rig.in(LSR) & 0x80, 0x00) << c.how;
    rig.uart.receiveCharacter(character('d'));
    EXPECT_EQ(rig.in(LSR), 0x61) << c.how;
  }
}

TEST(Uart, ModemDeltasAndTrailingEdgeOfRing) {
  UartRig rig;
  rig.out(IER, 0x08);
  rig.uart.setModemInputs(platform::ModemInputs{.cts = true, .dsr = true, .dcd = true, .ri = true});
  EXPECT_EQ(rig.in(IIR), 0x00);
  EXPECT_EQ(rig.in(MSR), 0xFB);  // all lines, DCTS DDSR DDCD, no TERI on the rise
  EXPECT_EQ(rig.in(IIR), 0x01);
  rig.uart.setModemInputs(platform::ModemInputs{.cts = true, .dsr = true, .dcd = true});
  EXPECT_EQ(rig.in(MSR), 0xB4);
  EXPECT_EQ(rig.in(MSR), 0xB0);
}

TEST(Uart, LoopbackMapsOutputsToInputsAndCutsTheCable) {
  struct Case {
    std::uint8_t mcr;
    std::uint8_t msrLines;
  };
  const Case cases[] = {{0x10, 0x00}, {0x11, 0x20}, {0x12, 0x10},
                        {0x14, 0x40}, {0x18, 0x80}, {0x1F, 0xF0}};
  for (const Case& c : cases) {
    UartRig rig;
    rig.uart.setModemInputs(platform::ModemInputs{.cts = true, .dsr = true, .dcd = true, .ri = true});
    rig.in(MSR);
    rig.out(MCR, c.mcr);
    EXPECT_EQ(rig.in(MSR) & 0xF0, c.msrLines) << int(c.mcr);
  }
}

// An end that records what reaches the cable, and when.
class RecordingEnd final : public platform::End {
 public:
  explicit RecordingEnd(Kernel& kernel) : kernel_(kernel) {}
  void attach(platform::UartSide&) override {}
  void transmitCharacter(const platform::Character& c) override {
    sent.push_back(c.value);
    times.push_back(kernel_.now());
  }
  void setModemOutputs(const platform::ModemOutputs& o) override { outputs.push_back(o); }
  void framingChanged(const platform::Framing& f) override { framings.push_back(f); }

  std::vector<std::uint8_t> sent;
  std::vector<Nanos> times;
  std::vector<platform::ModemOutputs> outputs;
  std::vector<platform::Framing> framings;

 private:
  Kernel& kernel_;
};

// The cable hears of DTR and RTS only when they change: not for OUT1, OUT2
// or a write of what is already there; loopback drives them inactive.
TEST(Uart, McrWritesReachTheCableOnlyWhenTheOutputsChange) {
  struct Case {
    const char* name;
    std::vector<std::uint8_t> writes;
    std::vector<platform::ModemOutputs> seen;
  };
  const Case cases[] = {
      {"the same value twice", {0x03, 0x03}, {{true, true}}},
      {"OUT1 and OUT2 only", {0x04, 0x08, 0x0C, 0x00}, {}},
      {"DTR, then RTS", {0x01, 0x09, 0x0B, 0x0A}, {{true, false}, {true, true}, {false, true}}},
      {"into and out of loopback", {0x03, 0x13, 0x10, 0x03}, {{true, true}, {false, false}, {true, true}}},
  };
  for (const Case& c : cases) {
    UartRig rig;
    auto end = std::make_shared<RecordingEnd>(rig.kernel);
    rig.uart.cable(end);
    end->outputs.clear();
    for (std::uint8_t value : c.writes) rig.out(MCR, value);
    EXPECT_EQ(end->outputs, c.seen) << c.name;
  }
}

// A port with nothing or a null end on its cable takes any MCR write.
TEST(Uart, McrWritesWithNoCableOrANullEnd) {
  for (const bool uncabled : {true, false}) {
    UartRig rig;
    if (uncabled) rig.uart.uncable();
    for (int value = 0; value < 0x100; ++value) {
      rig.out(MCR, static_cast<std::uint8_t>(value));
      EXPECT_EQ(rig.in(MCR), value & 0x1F);
    }
  }
}

TEST(Uart, LoopbackSendsNothingOnTheCableAndDropsItsOutputs) {
  UartRig rig;
  auto end = std::make_shared<RecordingEnd>(rig.kernel);
  rig.uart.cable(end);
  rig.program(12, 0x03);
  rig.out(MCR, 0x03);
  rig.out(MCR, 0x13);
  rig.out(THR, 'L');
  rig.runFor(rig.uart.framing().characterTime());
  EXPECT_TRUE(end->sent.empty());
  EXPECT_EQ(rig.in(RBR), 'L');
  ASSERT_GE(end->outputs.size(), 2u);
  EXPECT_EQ(end->outputs.back(), platform::ModemOutputs{});
  EXPECT_EQ((end->outputs.end() - 2)->dtr, true);
  rig.uart.receiveCharacter(character('x'));  // the RX pin is cut off
  EXPECT_EQ(rig.in(LSR) & 0x01, 0x00);
}

TEST(Uart, FramingReachesTheEndOnlyOnceSettled) {
  UartRig rig;
  auto end = std::make_shared<RecordingEnd>(rig.kernel);
  rig.uart.cable(end);
  // Power-on's divisor and LCR are not the driver's: a host device keeps
  // its own rate until the driver programs one.
  EXPECT_TRUE(end->framings.empty());
  rig.out(LCR, 0x80);
  rig.out(0, 6);
  rig.out(1, 0);
  EXPECT_TRUE(end->framings.empty());
  rig.out(LCR, 0x03);
  ASSERT_EQ(end->framings.size(), 1u);
  EXPECT_DOUBLE_EQ(end->framings.back().baud, 19200.0);
  rig.out(LCR, 0x03);
  rig.out(THR, 'a');
  EXPECT_EQ(end->framings.size(), 1u);  // nothing changed
  // A cable put in later hears of the framing the driver has set.
  auto later = std::make_shared<RecordingEnd>(rig.kernel);
  rig.uart.cable(later);
  ASSERT_EQ(later->framings.size(), 1u);
  EXPECT_DOUBLE_EQ(later->framings.back().baud, 19200.0);
}

TEST(Uart, OneCharacterTimePerCharacterForAnyFrame) {
  struct Case {
    std::uint16_t divisor;
    std::uint8_t lcr;
    Nanos characterTime;
  };
  const Case cases[] = {
      {96, 0x03, 8'333'333},  // 1200 8N1: 10 bits
      {6, 0x03, 520'833},     // 19200 8N1
      {1, 0x03, 86'806},      // 115200 8N1
      {1, 0x1F, 104'167},     // 115200 8E2: 12 bits
      {12, 0x02, 937'500},    // 9600 7N1: 9 bits
  };
  for (const Case& c : cases) {
    UartRig rig;
    auto end = std::make_shared<RecordingEnd>(rig.kernel);
    rig.uart.cable(end);
    rig.program(c.divisor, c.lcr);
    rig.out(FCR, 0x01);
    const Nanos start = rig.kernel.now();
    for (std::uint8_t b : {1, 2, 3}) rig.out(THR, b);
    rig.runFor(4 * c.characterTime);
    ASSERT_EQ(end->sent, (std::vector<std::uint8_t>{1, 2, 3}));
    for (int k = 0; k < 3; ++k) EXPECT_EQ(end->times[k] - start, (k + 1) * c.characterTime);
  }
}

TEST(Uart, BackToBackCharactersKeepWireTimeWhenTheirEventsRunLate) {
  // Preemption steps carry time past each stop bit before its event runs;
  // the next character still starts where the previous one ended.
  UartRig rig;
  auto end = std::make_shared<RecordingEnd>(rig.kernel);
  rig.uart.cable(end);
  rig.program(6, 0x03);
  rig.out(FCR, 0x01);
  const Nanos ct = rig.uart.framing().characterTime();
  const Nanos start = rig.kernel.now();
  constexpr int kCount = 16;  // a full FIFO: late starts would add up
  for (int b = 0; b < kCount; ++b) rig.out(THR, static_cast<std::uint8_t>(b));
  while (end->sent.size() < kCount) rig.kernel.preempt();
  for (int k = 0; k < kCount; ++k) {
    EXPECT_GE(end->times[k] - start, (k + 1) * ct) << k;
    EXPECT_LE(end->times[k] - start, (k + 1) * ct + SimKernel::kMaxStep) << k;
  }
}

TEST(Uart, LoopbackPlugReturnsEachByteAfterItsCharacterTime) {
  for (std::uint16_t divisor : {96, 6, 1}) {
    UartRig rig;
    rig.uart.cable(std::make_shared<line::LoopbackPlug>());
    rig.program(divisor, 0x03);
    rig.out(FCR, 0x01);
    const Nanos ct = rig.uart.framing().characterTime();
    for (std::uint8_t b : {'p', 'q', 'r', 's'}) rig.out(THR, b);
    for (int k = 1; k <= 4; ++k) {
      rig.runFor(ct - 1);
      EXPECT_EQ(rig.in(LSR) & 0x01, k == 1 ? 0 : 1);
      rig.runFor(1);
      EXPECT_EQ(rig.in(LSR) & 0x01, 1) << divisor;
    }
    for (std::uint8_t b : {'p', 'q', 'r', 's'}) EXPECT_EQ(rig.in(RBR), b);
  }
}

TEST(Uart, Out2GatesTheInterruptOntoTheLine) {
  UartRig rig;
  rig.out(IER, 0x02);  // THR empty pending
  EXPECT_EQ(rig.in(IIR), 0x02);
  rig.out(IER, 0x02);
  EXPECT_FALSE(rig.edgeLatched());
  rig.out(MCR, 0x08);
  EXPECT_TRUE(rig.edgeLatched());
}

TEST(Uart, PowerOnMcrIsHeld) {
  UartRig rig(V::U16550A, 0xFB);
  EXPECT_EQ(rig.in(MCR), 0x1B);  // bits 7-5 do not exist
}

}  // namespace
}  // namespace machine
