#include "machine/machine.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "line/simulated/loopback_plug.h"
#include "machine_fixture.h"
#include "platform/ports.h"
#include "runtime/sim_kernel.h"
#include "tests/temp_dir.h"

namespace machine {

using boot::Description;
using boot::DescriptionError;
using boot::LineSpec;
using runtime::activity;
using runtime::kMicrosecond;
using runtime::kMillisecond;
using runtime::kSecond;

namespace {

using platform::inportb;
using platform::outportb;
using testing::SimMachine;

Description simulated(std::uint64_t seed = 1) { return SimMachine::describe(seed, ""); }

TEST(Machine, WiringFollowsTheDescription) {
  Description d = simulated();
  d.com[1].uart = UartVariant::U8250;
  d.com[1].powerOnMcr = 0x0B;
  d.com[2].line.kind = LineSpec::Kind::None;
  d.picImr = 0xA4;
  boot::DescribedMachine m(d);
  EXPECT_EQ(inportb(0x21), 0xA4);
  EXPECT_EQ(inportb(0x3FD), 0x60);  // COM1
  EXPECT_EQ(inportb(0x2FC), 0x0B);  // COM2's MCR as another program left it
  EXPECT_EQ(inportb(0x2FF), 0xFF);  // an 8250 has no scratch register
  EXPECT_EQ(inportb(0x3ED), 0x60);  // COM3 present
  for (std::uint16_t port = 0x2E8; port < 0x2F0; ++port) {
    EXPECT_EQ(inportb(port), 0xFF) << "COM4 absent";
    outportb(port, 0x00);
    EXPECT_EQ(inportb(port), 0xFF);
  }
}

TEST(Machine, PortAccessesAndInterruptsAreCountedAndTimePasses) {
  boot::DescribedMachine m(simulated());
  const auto before = activity().portAccesses.load();
  const Nanos start = m.kernel().now();
  inportb(0x3FD);
  outportb(0x3FF, 1);
  EXPECT_EQ(activity().portAccesses.load(), before + 2);
  EXPECT_GE(m.kernel().now() - start, 2 * SimKernel::kMinStep);
}

// Handlers are plain functions: their state is file-wide.
int runs = 0;
std::vector<std::uint8_t> received;
std::uint16_t base = 0x3F8;

void eoi() { outportb(0x20, 0x64); }

// Services the one source IIR reports, then ends the interrupt.
void serviceOnce() {
  ++runs;
  const std::uint8_t iir = inportb(base + 2);
  if ((iir & 0x07) == 0x04) received.push_back(inportb(base));
  eoi();
}

// Services until IIR reports nothing pending.
void serviceAll() {
  ++runs;
  for (int guard = 0; guard < 64; ++guard) {
    const std::uint8_t iir = inportb(base + 2);
    if ((iir & 0x01) != 0) break;
    if ((iir & 0x07) == 0x04) received.push_back(inportb(base));
  }
  eoi();
}

// COM1 takes interrupts for received data and THR empty; COM2 sends to it
// over a null-modem cable, polled, one byte at a time.
void receiveThreeWith(platform::InterruptHandler handler, SimMachine& rig) {
  runs = 0;
  received.clear();
  for (std::uint16_t b : {0x3F8, 0x2F8}) {
    outportb(b + 3, 0x80);
    outportb(b + 0, 1);
    outportb(b + 1, 0);
    outportb(b + 3, 0x03);
  }
  platform::setvect(0x0C, handler);
  outportb(0x21, inportb(0x21) & ~0x10);
  platform::disable();
  outportb(0x3F9, 0x03);  // THR empty pending at once
  outportb(0x3FC, 0x08);
  outportb(0x2F8, 'a');
  rig.runFor(kMillisecond);  // 'a' arrives: two sources pending
  platform::enable();
  for (std::uint8_t b : {'b', 'c'}) {
    outportb(0x2F8, b);
    rig.runFor(kMillisecond);
  }
}

TEST(Machine, HandlerThatLeavesASourcePendingGetsNoFurtherInterrupt) {
  Description d = simulated();
  d.com[1].line.kind = LineSpec::Kind::NullModem;
  d.com[1].line.peer = 1;
  SimMachine rig(d);
  receiveThreeWith(&serviceOnce, rig);
  EXPECT_EQ(runs, 1);
  EXPECT_EQ(received, (std::vector<std::uint8_t>{'a'}));
  EXPECT_EQ(inportb(0x3FD) & 0x01, 0x01);  // data waits, unserviced
}

TEST(Machine, HandlerThatLoopsUntilNothingIsPendingKeepsGettingThem) {
  Description d = simulated();
  d.com[1].line.kind = LineSpec::Kind::NullModem;
  d.com[1].line.peer = 1;
  SimMachine rig(d);
  receiveThreeWith(&serviceAll, rig);
  EXPECT_EQ(runs, 3);
  EXPECT_EQ(received, (std::vector<std::uint8_t>{'a', 'b', 'c'}));
}

std::vector<Nanos> handlerTimes;
SimMachine* running = nullptr;

// Takes the byte, then enables THR empty, which holds at once and raises the
// request again before the end of the interrupt; the second time turns
// everything off.
void reassertOnce() {
  handlerTimes.push_back(running->kernel().now());
  if ((inportb(base + 2) & 0x07) == 0x04) inportb(base);
  outportb(base + 1, handlerTimes.size() == 1 ? 0x03 : 0x00);
  eoi();
}

TEST(Machine, ARequestMadeWhileAHandlerRunsIsTakenAsItReturns) {
  SimMachine rig;
  running = &rig;
  handlerTimes.clear();
  platform::setvect(0x0C, &reassertOnce);
  outportb(0x21, inportb(0x21) & ~0x10);
  outportb(0x3FB, 0x80);
  outportb(0x3F8, 1);
  outportb(0x3FB, 0x03);
  outportb(0x3FC, 0x18);  // loopback, OUT2
  outportb(0x3F9, 0x01);
  outportb(0x3F8, 'x');
  // The byte comes back during a wait with no event after it: the second
  // interrupt must not wait for the end of the wait.
  const Nanos start = rig.kernel().now();
  rig.kernel().waitUntil(start + kSecond);
  ASSERT_EQ(handlerTimes.size(), 2u);
  EXPECT_LT(handlerTimes[1] - handlerTimes[0], 100 * kMicrosecond);
}

TEST(Machine, NoInterruptWithInterruptsDisabledOrOut2Off) {
  SimMachine rig(simulated());
  base = 0x3F8;
  runs = 0;
  platform::setvect(0x0C, &serviceAll);
  outportb(0x21, 0xAC);
  outportb(0x3F9, 0x02);  // THR empty pending, OUT2 off
  rig.runFor(kMillisecond);
  EXPECT_EQ(runs, 0);
  platform::disable();
  outportb(0x3FC, 0x08);
  rig.runFor(kMillisecond);
  EXPECT_EQ(runs, 0);
  platform::enable();
  EXPECT_EQ(runs, 1);
  EXPECT_EQ(activity().interrupts.load() > 0, true);
}

TEST(Machine, DisableAndEnableAreFlagsNotCounters) {
  SimMachine rig(simulated());
  base = 0x3F8;
  runs = 0;
  platform::setvect(0x0C, &serviceAll);
  outportb(0x21, 0xAC);
  platform::disable();
  platform::disable();
  outportb(0x3F9, 0x02);
  outportb(0x3FC, 0x08);
  rig.runFor(kMillisecond);
  EXPECT_EQ(runs, 0);
  platform::enable();  // one STI undoes any number of CLIs
  EXPECT_EQ(runs, 1);
  platform::enable();
  EXPECT_EQ(runs, 1);
}

TEST(Machine, PartnerWithOut2OnAndNothingPendingHoldsTheSharedLineLow) {
  Description d = simulated();
  d.com[2].line.kind = LineSpec::Kind::None;
  d.com[2].powerOnMcr = 0x08;  // COM3, same IRQ, left with OUT2 on
  SimMachine rig(d);
  base = 0x3F8;
  runs = 0;
  platform::setvect(0x0C, &serviceAll);
  outportb(0x21, 0xAC);
  outportb(0x3F9, 0x02);
  outportb(0x3FC, 0x08);
  rig.runFor(kMillisecond);
  EXPECT_EQ(runs, 0);
  outportb(0x3EC, 0x00);  // silence the partner
  rig.runFor(kMillisecond);
  EXPECT_EQ(runs, 1);
}

TEST(Machine, DefaultIrqHandlersEndTheInterrupt) {
  SimMachine rig(simulated());
  for (int vector = 8; vector < 16; ++vector) EXPECT_NE(platform::getvect(vector), nullptr);
  outportb(0x21, 0xAC);
  outportb(0x3F9, 0x02);
  outportb(0x3FC, 0x08);
  rig.runFor(kMillisecond);
  outportb(0x20, 0x0B);
  EXPECT_EQ(inportb(0x20), 0x00);  // nothing left in service
  outportb(0x20, 0x0A);
  EXPECT_EQ(inportb(0x20), 0x00);
}

TEST(Machine, NullModemCrossesDataAndModemLines) {
  Description d = simulated();
  d.com[1].line.kind = LineSpec::Kind::NullModem;
  d.com[1].line.peer = 1;
  SimMachine rig(d);
  for (std::uint16_t b : {0x3F8, 0x2F8}) {
    outportb(b + 3, 0x80);
    outportb(b + 0, 12);
    outportb(b + 3, 0x03);
  }
  outportb(0x3FC, 0x01);  // DTR: the other side's DSR and DCD
  EXPECT_EQ(inportb(0x2FE), 0xAA);
  outportb(0x3FC, 0x02);  // RTS: its CTS
  EXPECT_EQ(inportb(0x2FE), 0x1B);  // and the deltas of all three
  outportb(0x2F8, 'n');
  rig.runFor(2 * kMillisecond);
  EXPECT_EQ(inportb(0x3FD) & 0x01, 0x01);
  EXPECT_EQ(inportb(0x3F8), 'n');
}

TEST(Machine, NullModemToAMissingPortIsRefused) {
  Description d = simulated();
  d.com[1].line.kind = LineSpec::Kind::NullModem;
  d.com[1].line.peer = 4;
  EXPECT_THROW(boot::DescribedMachine m(d), DescriptionError);
  d.com[1].line.peer = 2;
  EXPECT_THROW(boot::DescribedMachine m(d), DescriptionError);
}

// A stream through the loopback plug, an interrupt per byte.
std::uint64_t streamHash(std::uint64_t seed) {
  SimMachine rig(simulated(seed));
  rig.cable(1, std::make_shared<line::LoopbackPlug>());
  base = 0x3F8;
  received.clear();
  platform::setvect(0x0C, &serviceAll);
  outportb(0x3FB, 0x80);
  outportb(0x3F8, 1);
  outportb(0x3F9, 0);
  outportb(0x3FB, 0x03);
  outportb(0x3F9, 0x01);
  outportb(0x3FC, 0x0B);
  outportb(0x21, 0xAC);
  for (int i = 0; i < 50; ++i) {
    while ((inportb(0x3FD) & 0x20) == 0) {
    }
    outportb(0x3F8, static_cast<std::uint8_t>(i));
  }
  rig.runFor(kMillisecond);
  EXPECT_EQ(received.size(), 50u);
  return rig.machine().traceHash();
}

TEST(Machine, SameSeedReplaysTheSameTrace) {
  EXPECT_EQ(streamHash(7), streamHash(7));
  EXPECT_NE(streamHash(7), streamHash(8));
}

// A byte across a null-modem cable; returns the trace hash.
std::uint64_t tracedRun(const std::string& path) {
  Description d = simulated();
  d.trace = path;
  d.com[1].line.kind = LineSpec::Kind::NullModem;
  d.com[1].line.peer = 1;
  SimMachine rig(d);
  outportb(0x3FB, 0x03);
  outportb(0x2FB, 0x03);
  outportb(0x3FC, 0x03);
  outportb(0x3F8, 'T');
  rig.runFor(2 * kMillisecond);
  inportb(0x2F8);
  return rig.machine().traceHash();
}

bool isHex(const std::string& token, std::size_t digits) {
  if (token.size() != digits + 2 || token.compare(0, 2, "0x") != 0) return false;
  return token.find_first_not_of("0123456789abcdef", 2) == std::string::npos;
}

bool isCom(const std::string& token) {
  return token.size() == 4 && token.compare(0, 3, "com") == 0 && token[3] >= '1' &&
         token[3] <= '4';
}

// The time with six decimals, then one of the event forms.
bool wellFormed(const std::string& line) {
  std::istringstream in(line);
  std::vector<std::string> t;
  for (std::string token; in >> token;) t.push_back(token);
  if (t.size() < 2) return false;
  const std::size_t dot = t[0].find('.');
  if (dot == std::string::npos || dot == 0 || t[0].size() - dot != 7 ||
      t[0].find_first_not_of("0123456789.") != std::string::npos) {
    return false;
  }
  const std::string& kind = t[1];
  if (kind == "out" || kind == "in") return t.size() == 4 && isHex(t[2], 4) && isHex(t[3], 2);
  if (kind == "int") return t.size() == 3 && isHex(t[2], 2);
  if (kind == "tx" || kind == "rx") return t.size() == 4 && isCom(t[2]) && isHex(t[3], 2);
  if (kind != "lines" || t.size() != 9 || !isCom(t[2])) return false;
  const char* names[] = {"dtr", "rts", "cts", "dsr", "dcd", "ri"};
  for (std::size_t i = 0; i < 6; ++i) {
    const std::string& flag = t[3 + i];
    if (flag != std::string(names[i]) + "=0" && flag != std::string(names[i]) + "=1") return false;
  }
  return true;
}

TEST(Machine, TraceFileHasOneLinePerEvent) {
  const tests::TempDir folder;
  const std::string path = folder.file("trace.txt");
  const std::uint64_t hash = tracedRun(path);
  std::ifstream file(path);
  std::vector<std::string> lines;
  for (std::string text; std::getline(file, text);) lines.push_back(text);
  std::string kinds;
  for (const std::string& line : lines) {
    EXPECT_TRUE(wellFormed(line)) << line;
    kinds += line.substr(line.find(' ') + 1) + "\n";
  }
  EXPECT_NE(kinds.find("out 0x03fc 0x03\nlines com1 dtr=1 rts=1 cts=0 dsr=0 dcd=0 ri=0\n"
                       "lines com2 dtr=0 rts=0 cts=1 dsr=1 dcd=1 ri=0\n"),
            std::string::npos)
      << kinds;
  EXPECT_NE(kinds.find("tx com1 0x54\nrx com2 0x54\n"), std::string::npos) << kinds;
  EXPECT_NE(kinds.find("in 0x02f8 0x54\n"), std::string::npos) << kinds;

  EXPECT_EQ(hash, tracedRun(""));  // the same hash with no file written
}

}  // namespace
}  // namespace machine
