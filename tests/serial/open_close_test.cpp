/*
 * Checks what opening and closing a serial port does to the simulated PC: UART registers,
 * interrupt vectors, the PIC mask, the driver's own records, and the UART that shares the IRQ
 * line. Each test boots a machine from a description, calls the driver, and compares registers and
 * records with exact values. Where the order of port writes matters, the machine also records a
 * trace, which is read back after shutDown. Table-driven tests boot afresh for each case, so that
 * no case inherits registers or open ports from the one before.
 */
#include <algorithm>
#include <array>

#include "machine/bus.h"
#include "machine/machine_impl.h"
#include "tests/serial/fixture.h"

namespace serial_test {

using ::boot::Description;

namespace {

using machine::UartVariant;
using platform::getvect;
using platform::inportb;

// Hardware IRQs 0-7 arrive at vectors 8-15 on a PC, so IRQ 4 is vector 8 + 4 = 12.
constexpr int kIrq4Vector = 12;
constexpr int kIrq3Vector = 11;

class OpenClose : public DriverTest {};

// Keeps the order of the writes and drops the reads. That matters where one address serves two
// registers: FCR is written where IIR is read, and only the FCR values come back.
std::vector<std::uint8_t> writesTo(const std::vector<TraceEvent>& trace, std::uint16_t port) {
  std::vector<std::uint8_t> values;
  for (const TraceEvent& e : trace) {
    if (e.kind == TraceEvent::Out && e.port == port) values.push_back(e.value);
  }
  return values;
}

TEST_F(OpenClose, OpensA16550AWithFifosAndSilencesThePartner) {
  ::boot::Description d = simMachine();
  // 0x0B is DTR, RTS and OUT2. On a PC, OUT2 connects the UART to its IRQ line, so clearing that
  // bit alone silences the partner: 0x0B becomes 0x03.
  d.com[2].powerOnMcr = 0x0B;  // COM3, the partner on IRQ 4, drives its line
  d.trace = tracePath();
  boot(d);
  // Taken before the open, since it is the reference twice: for the vector saved in the record and
  // for the one put back by ComClose.
  const platform::InterruptHandler before = getvect(kIrq4Vector);
  COM com = ComOpen(kCom1Code, 6, 3, 3000, 512);
  ASSERT_NE(com, nullptr);
  EXPECT_EQ(comopen_errno, 0);
  ComPortRecord* r = record(com);
  EXPECT_EQ(r->adx, kCom1);
  EXPECT_EQ(r->irq, 4);
  EXPECT_EQ(r->uartType, 0xC3);
  EXPECT_EQ(reg(kCom1, platform::UART_IIR) & 0xC0, 0xC0);  // FIFOs on
  EXPECT_EQ(reg(kCom1, platform::UART_IER), 0x01);
  EXPECT_EQ(reg(kCom1, platform::UART_MCR), 0x0B);
  EXPECT_EQ(reg(kCom1, platform::UART_LCR), 0x03);
  EXPECT_EQ(inportb(platform::PIC_IMR) & 0x10, 0);
  // 0xBC has bit 4 set, so IRQ 4 was masked before the open. The record keeps the whole old mask,
  // while the check above looks only at the bit that the open clears.
  EXPECT_EQ(r->oldImr, 0xBC);
  EXPECT_EQ(r->partnerMcr, 0x0B);
  EXPECT_EQ(reg(kCom3, platform::UART_MCR), 0x03);  // OUT2 off
  EXPECT_EQ(r->oldVector, before);
  // Index 2 belongs to IRQ 4 both here and in IrqPortTable; IRQ 3 has index 1, as the last test
  // shows.
  EXPECT_EQ(getvect(kIrq4Vector), Fvector[2]);
  EXPECT_EQ(IrqPortTable[2], r);
  // The span is one byte longer than the size asked for: 3000 gives 3001, and 512 gives 513 below.
  EXPECT_EQ(r->rxEnd - r->rxStart, 3001);
  EXPECT_EQ(r->txEnd - r->txStart, 513);

  EXPECT_EQ(ComClose(com), nullptr);
  EXPECT_EQ(getvect(kIrq4Vector), before);
  EXPECT_EQ(inportb(platform::PIC_IMR), 0xBC);
  EXPECT_EQ(reg(kCom1, platform::UART_IER), 0x00);
  EXPECT_EQ(reg(kCom1, platform::UART_MCR), 0x00);
  EXPECT_EQ(reg(kCom1, platform::UART_IIR) & 0xC0, 0x00);  // FIFOs off
  EXPECT_EQ(reg(kCom3, platform::UART_MCR), 0x0B);
  EXPECT_FALSE(CheckCOM(com));
  shutDown();
  const std::vector<TraceEvent> trace = readTrace(d.trace);
  // Identification, then the flush-free open leaves FCR at 0xC1; close turns it off.
  EXPECT_EQ(writesTo(trace, kCom1 + platform::UART_FCR), bytes({0x20, 0x00, 0xC1, 0x00}));
  // 0x10 is the loopback bit alone, written before the port goes live with 0x0B; the close ends
  // with all outputs off.
  EXPECT_EQ(writesTo(trace, kCom1 + platform::UART_MCR), bytes({0x10, 0x0B, 0x00}));
  EXPECT_EQ(writesTo(trace, kCom3 + platform::UART_MCR), bytes({0x03, 0x0B}));
}

TEST_F(OpenClose, APartnerMcrWithBit7SetIsWrittenAtOpenButNotAtClose) {
  ::boot::Description d = simMachine();
  d.com[2].line.kind = ::boot::LineSpec::Kind::Absent;  // reads 0xFF
  d.trace = tracePath();
  boot(d);
  COM com = ComOpen(kCom1Code, 6, 3, 16, 16);
  ASSERT_NE(com, nullptr);
  // The same 0xFF is in the record when there was no partner to silence, as the partner table
  // further down shows. A real MCR reads 0 in bits 7-5, so the value cannot be a UART's own.
  EXPECT_EQ(record(com)->partnerMcr, 0xFF);
  ComClose(com);
  shutDown();
  // 0xFF with OUT2 cleared is 0xF7. The single entry shows that the close wrote nothing back.
  EXPECT_EQ(writesTo(readTrace(d.trace), kCom3 + platform::UART_MCR), bytes({0xF7}));
}

TEST_F(OpenClose, IdentifiesEveryUartKind) {
  struct Case {
    UartVariant variant;
    std::uint8_t uartType;
    std::uint8_t fifoBits;  // IIR bits 6-7 after the open
  };
  // The 16550 is typed 2 like the 16450, although its IIR still shows bit 7 after the open. Only
  // the variants that show both FIFO bits get type 0xC3.
  const Case cases[] = {
      {UartVariant::U8250, 1, 0x00},     {UartVariant::U16450, 2, 0x00},
      {UartVariant::U16550, 2, 0x80},    {UartVariant::U16550A, 0xC3, 0xC0},
      {UartVariant::U16750, 4, 0x00},    {UartVariant::Tl16c750, 0xC3, 0xC0},
  };
  for (const Case& c : cases) {
    ::boot::Description d = simMachine();
    d.com[0].uart = c.variant;
    boot(d);
    COM com = ComOpen(kCom1Code, 12, 3, 64, 64);
    ASSERT_NE(com, nullptr) << static_cast<int>(c.variant);
    EXPECT_EQ(record(com)->uartType, c.uartType) << static_cast<int>(c.variant);
    EXPECT_EQ(reg(kCom1, platform::UART_IIR) & 0xC0, c.fifoBits) << static_cast<int>(c.variant);
    shutDown();
  }
}

// A device that answers the divisor-latch test as a UART does but shows
// set bits where a UART reads 0: IER bits 7-4, IIR bits 5-4, MCR bits 7-5.
class PartlyAnsweringDevice final : public machine::IoDevice {
 public:
  PartlyAnsweringDevice(std::uint8_t ier, std::uint8_t iir, std::uint8_t mcr)
      : ierExtra_(ier), iirExtra_(iir), mcrExtra_(mcr) {}
  std::uint8_t read(std::uint16_t offset) override {
    // Offset 3 is LCR; its bit 7 turns offsets 0 and 1 into the divisor latch. The extra IER bits
    // therefore show only while that bit is clear.
    const bool dlab = (registers_[3] & 0x80) != 0;
    switch (offset) {
      case 0: return dlab ? dll_ : 0x00;
      case 1: return dlab ? dlm_ : static_cast<std::uint8_t>(registers_[1] | ierExtra_);
      case 2: return static_cast<std::uint8_t>(0x01 | iirExtra_);
      case 4: return static_cast<std::uint8_t>(registers_[4] | mcrExtra_);
      // LSR reports an empty transmitter and no received data.
      case 5: return 0x60;
      default: return registers_[offset];
    }
  }
  void write(std::uint16_t offset, std::uint8_t value) override {
    const bool dlab = (registers_[3] & 0x80) != 0;
    // IER and MCR drop the bits that a UART does not store, so a set bit there can come only from
    // the constructor. With ier 0x80, writing 0x0F reads back as 0x8F; with 0x00 it reads back as
    // 0x0F.
    if (dlab && offset == 0) dll_ = value;
    else if (dlab && offset == 1) dlm_ = value;
    else registers_[offset] = static_cast<std::uint8_t>(offset == 1 ? value & 0x0F : offset == 4 ? value & 0x1F : value);
  }

 private:
  std::uint8_t ierExtra_, iirExtra_, mcrExtra_;
  std::uint8_t registers_[8] = {};
  // Kept apart from registers_, so that setting the divisor does not overwrite IER.
  std::uint8_t dll_ = 0, dlm_ = 0;
};

TEST_F(OpenClose, ProbeRefusesADeviceThatAnswersOnlyPartly) {
  struct Case {
    const char* name;
    std::uint8_t ier, iir, mcr;
    std::int16_t errno_;
  };
  // The first case is the control: the same device without extra bits opens, so each refusal below
  // is due to its one added bit.
  const Case cases[] = {
      {"every bit as a UART's", 0x00, 0x00, 0x00, 0},
      {"IER bit 4", 0x10, 0x00, 0x00, 3},  {"IER bit 7", 0x80, 0x00, 0x00, 3},
      {"IIR bit 4", 0x00, 0x10, 0x00, 3},  {"IIR bit 5", 0x00, 0x20, 0x00, 3},
      {"MCR bit 5", 0x00, 0x00, 0x20, 3},  {"MCR bit 7", 0x00, 0x00, 0x80, 3},
  };
  for (const Case& c : cases) {
    ::boot::Description d = simMachine();
    d.com[3].line.kind = ::boot::LineSpec::Kind::Absent;  // its addresses are free
    boot(d);
    PartlyAnsweringDevice device(c.ier, c.iir, c.mcr);
    // Must come after boot, which sets up the machine, and before the open that probes these
    // addresses.
    machine::Machine::Impl::current().bus.map(kCom4, 8, device);
    COM com = ComOpen(0x3000 | kCom4, 12, 3, 16, 16);
    EXPECT_EQ(comopen_errno, c.errno_) << c.name;
    EXPECT_EQ(com != nullptr, c.errno_ == 0) << c.name;
    shutDown();
  }
}

// What an open leaves on the machine, to show that a failed one leaves nothing.
struct Snapshot {
  platform::InterruptHandler irq3, irq4;
  std::uint8_t imr, com3Mcr, com2Mcr;
  ComPortRecord* registry;
  // An equal count before and after means that a failed open freed whatever it had allocated.
  std::size_t blocks;
  bool operator==(const Snapshot&) const = default;
};
Snapshot snapshot() {
  // The values must follow the member order of Snapshot. Neighbours share a type, so a swapped
  // pair would still compile.
  return {getvect(kIrq3Vector), getvect(kIrq4Vector), inportb(platform::PIC_IMR),
          inportb(kCom3 + platform::UART_MCR), inportb(kCom2 + platform::UART_MCR), head,
          LiveBlocks()};
}

TEST_F(OpenClose, EveryFailureHasItsCodeAndLeavesNothingBehind) {
  struct Case {
    const char* name;
    std::uint16_t code;
    std::uint16_t rxSize, txSize;
    unsigned failAllocation;  // n-th allocation of the open fails
    bool com1Open;            // COM1 already open on IRQ 4
    std::int16_t errno_;
  };
  // A code holds the IRQ in bits 12-14 and the base address below: 0x43F8 is IRQ 4 at 0x3F8. The
  // first case asks for IRQ 5, so that only the base collides; 0x43E8 has a free base, so that
  // only the IRQ does. Allocations run record, receive queue, transmit queue. Without a receive
  // queue the transmit queue is the second, hence code 5 for allocation 2 there.
  const Case cases[] = {
      {"base already open", 0x53F8, 16, 16, 0, true, 1},
      {"bit 0 set", 0x43F9, 16, 16, 0, false, 2},
      {"bit 2 set", 0x43FC, 16, 16, 0, false, 2},
      {"bit 10 set", 0x47F8, 16, 16, 0, false, 2},
      {"bit 11 set", 0x4BF8, 16, 16, 0, false, 2},
      {"IRQ 0", 0x03F8, 16, 16, 0, false, 2},
      {"IRQ 1", 0x13F8, 16, 16, 0, false, 2},
      {"no UART at 0x2E8", 0x32E8, 16, 16, 0, false, 3},
      {"no UART at 0x100", 0x5100, 16, 16, 0, false, 3},
      {"no memory for the receive queue", 0x32F8, 16, 16, 2, false, 4},
      {"no memory for the transmit queue", 0x32F8, 16, 16, 3, false, 5},
      {"no memory for the transmit queue alone", 0x32F8, 0, 16, 2, false, 5},
      {"IRQ already in use", 0x43E8, 16, 16, 0, true, 7},
      {"no memory for the record", 0x32F8, 16, 16, 1, false, 8},
  };
  for (const Case& c : cases) {
    ::boot::Description d = simMachine();
    d.com[2].powerOnMcr = 0x0B;
    d.com[3].line.kind = ::boot::LineSpec::Kind::Absent;  // COM4
    boot(d);
    COM first = c.com1Open ? ComOpen(kCom1Code, 6, 3, 16, 16) : nullptr;
    // Taken after COM1's open, whose own changes belong to the baseline.
    const Snapshot before = snapshot();
    // Armed only now, so that the count starts with the open under test and not with COM1's.
    FailAllocation(c.failAllocation);
    EXPECT_EQ(ComOpen(c.code, 6, 3, c.rxSize, c.txSize), nullptr) << c.name;
    FailAllocation(0);
    EXPECT_EQ(comopen_errno, c.errno_) << c.name;
    EXPECT_EQ(snapshot(), before) << c.name;
    if (first != nullptr) {
      EXPECT_TRUE(CheckCOM(first)) << c.name;
      EXPECT_EQ(getvect(kIrq4Vector), Fvector[2]) << c.name;
      // Frees both the base and IRQ 4, which the retry below needs in the two cases where COM1 was
      // open.
      ComClose(first);
    }
    // The same port opens later, once its cause is gone.
    if (c.errno_ != 2 && c.errno_ != 3) {
      COM again = ComOpen(c.code, 6, 3, c.rxSize, c.txSize);
      EXPECT_NE(again, nullptr) << c.name;
      EXPECT_EQ(comopen_errno, 0) << c.name;
    }
    shutDown();
  }
}

TEST_F(OpenClose, Bit15IsIgnored) {
  boot(simMachine());
  // 0xC3F8 is 0x43F8 plus bit 15, so it must open COM1 on IRQ 4.
  COM com = ComOpen(0xC3F8, 6, 3, 16, 16);
  ASSERT_NE(com, nullptr);
  EXPECT_EQ(record(com)->adx, kCom1);
  EXPECT_EQ(record(com)->irq, 4);
  // Base and IRQ both collide here, and the result is code 1, not 7: the base takes precedence.
  EXPECT_EQ(ComOpen(kCom1Code, 6, 3, 16, 16), nullptr);
  EXPECT_EQ(comopen_errno, 1);
}

TEST_F(OpenClose, SizesOfZeroMakeNoQueue) {
  boot(simMachine());
  COM noRx = ComOpen(kCom1Code, 6, 3, 0, 16);
  ASSERT_NE(noRx, nullptr);
  EXPECT_EQ(record(noRx)->rxStart, nullptr);
  // With no queue to put bytes in, the receive interrupt stays off; the port below, which has one,
  // gets 0x01.
  EXPECT_EQ(reg(kCom1, platform::UART_IER), 0x00);
  COM noTx = ComOpen(kCom2Code, 6, 3, 16, 0);
  ASSERT_NE(noTx, nullptr);
  EXPECT_EQ(record(noTx)->txStart, nullptr);
  EXPECT_EQ(record(noTx)->txWrite.load(), nullptr);
  EXPECT_EQ(reg(kCom2, platform::UART_IER), 0x01);
}

TEST_F(OpenClose, APartnerIsSilencedOnlyWhenItSharesTheLineAndIsNotOpen) {
  struct Case {
    const char* name;
    std::uint16_t code;
    std::uint16_t partner;  // the UART whose MCR is watched, holding 0x0B at power-on
    bool partnerOpen;       // opened on IRQ 5 first
    // What the record saved: the partner's MCR, or 0xFF when nothing was silenced.
    std::uint8_t partnerMcr;
    std::uint8_t partnerMcrWhileOpen;
    std::vector<std::uint8_t> partnerMcrWrites;  // over the whole case
  };
  const Case cases[] = {
      // Every pairing of the PC's: COM1/COM3 on IRQ 4, COM2/COM4 on IRQ 3.
      {"COM1 silences COM3", kCom1Code, kCom3, false, 0x0B, 0x03, {0x03, 0x0B}},
      {"COM3 silences COM1", 0x43E8, kCom1, false, 0x0B, 0x03, {0x03, 0x0B}},
      {"COM2 silences COM4", kCom2Code, kCom4, false, 0x0B, 0x03, {0x03, 0x0B}},
      {"COM4 silences COM2", 0x32E8, kCom2, false, 0x0B, 0x03, {0x03, 0x0B}},
      {"IRQ 5 has no partner", 0x53F8, kCom3, false, 0xFF, 0x0B, {}},
      // Only the partner's own open and close write its MCR.
      {"an open partner is left alone", kCom1Code, kCom3, true, 0xFF, 0x0B, {0x10, 0x0B, 0x00}},
  };
  for (const Case& c : cases) {
    ::boot::Description d = simMachine();
    for (auto& port : d.com) port.powerOnMcr = 0x0B;
    d.trace = tracePath();
    boot(d);
    // Opened first and on IRQ 5, so that IRQ 4 stays free for COM1 and the partner is already open
    // when COM1 looks for it.
    COM partner = c.partnerOpen ? ComOpen(0x5000 | c.partner, 6, 3, 16, 16) : nullptr;
    COM com = ComOpen(c.code, 6, 3, 16, 16);
    ASSERT_NE(com, nullptr) << c.name;
    EXPECT_EQ(record(com)->partnerMcr, c.partnerMcr) << c.name;
    EXPECT_EQ(reg(c.partner, platform::UART_MCR), c.partnerMcrWhileOpen) << c.name;
    // Closed before the partner, whose own close would set its MCR to 0x00 and spoil the next
    // check.
    ComClose(com);
    EXPECT_EQ(reg(c.partner, platform::UART_MCR), 0x0B) << c.name;
    if (partner != nullptr) ComClose(partner);
    shutDown();
    EXPECT_EQ(writesTo(readTrace(d.trace), c.partner + platform::UART_MCR), c.partnerMcrWrites)
        << c.name;
  }
}

TEST_F(OpenClose, ClosingRestoresTheMaskAsItWasBeforeTheOpen) {
  for (const std::uint8_t imr : {0xBC, 0xAC}) {  // IRQ 4 masked, then unmasked
    ::boot::Description d = simMachine();
    d.picImr = imr;
    boot(d);
    COM com = ComOpen(kCom1Code, 6, 3, 16, 16);
    ASSERT_NE(com, nullptr);
    EXPECT_EQ(inportb(platform::PIC_IMR), 0xAC);
    ComClose(com);
    // With 0xAC, IRQ 4 was unmasked beforehand and must stay so; a close that simply set bit 4
    // would leave 0xBC and fail here.
    EXPECT_EQ(inportb(platform::PIC_IMR), imr);
    shutDown();
  }
}

TEST_F(OpenClose, CloseReturnsNullForValidAndInvalidHandles) {
  boot(simMachine());
  COM com = ComOpen(kCom1Code, 6, 3, 16, 16);
  ASSERT_NE(com, nullptr);
  EXPECT_EQ(ComClose(com), nullptr);
  // The handle is stale by now. The open at the end shows that neither this call nor the null one
  // disturbed the driver.
  EXPECT_EQ(ComClose(com), nullptr);
  EXPECT_EQ(ComClose(nullptr), nullptr);
  COM again = ComOpen(kCom1Code, 6, 3, 16, 16);
  EXPECT_NE(again, nullptr);
}

TEST_F(OpenClose, CloseAllClosesNewestFirst) {
  boot(simMachine());
  ComCloseAll();  // nothing open: nothing happens
  std::array<std::shared_ptr<TestEnd>, 3> ends{cable(1), cable(2), cable(3)};
  // COM3 takes IRQ 5 because COM1 already holds IRQ 4, and a second open on the same IRQ is
  // refused with code 7.
  std::array<COM, 3> coms{ComOpen(kCom1Code, 6, 3, 16, 16), ComOpen(kCom2Code, 6, 3, 16, 16),
                          ComOpen(0x53E8, 6, 3, 16, 16)};
  for (COM com : coms) ASSERT_NE(com, nullptr);
  for (auto& end : ends) EXPECT_TRUE(end->outputs.dtr);
  // Each close drops its port's DTR; the order of the drops is the order of
  // the closes.
  std::vector<int> closed;
  for (int i = 0; i < 3; ++i) {
    // The index is captured by value, so each end reports its own place in the order of opening;
    // 2, 1, 0 then means newest first.
    ends[i]->onDtrDrop = [&closed, i] { closed.push_back(i); };
  }
  ComCloseAll();
  EXPECT_EQ(closed, (std::vector<int>{2, 1, 0}));
  EXPECT_EQ(head, nullptr);
  for (COM com : coms) EXPECT_FALSE(CheckCOM(com));
  EXPECT_NE(getvect(kIrq4Vector), Fvector[2]);
  EXPECT_NE(getvect(kIrq3Vector), Fvector[1]);
}

}  // namespace
}  // namespace serial_test
