// The wave (value change dump) of a simulated machine, read back and decoded
// by sigrok's UART decoder from the wire file, as it is: what is drawn on
// TXD and RXD is what the trace says went out and came in, at every rate and
// frame; a rate mismatch is a frame error to the decoder too; the IRQ line
// follows INTRPT only through OUT2; the wire is the wave's 1-bit signals;
// and writing a wave changes nothing in the run.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "boot/cabling.h"
#include "machine/machine.h"
#include "platform/ports.h"
#include "tests/machine/machine_fixture.h"
#include "tests/machine/vcd_reader.h"
#include "tests/temp_dir.h"

namespace machine {

using boot::Description;
using boot::LineSpec;
using runtime::kMicrosecond;
using runtime::kMillisecond;

namespace {

using platform::inportb;
using platform::outportb;
using testing::SimMachine;
using testing::Vcd;

constexpr std::uint16_t kCom1 = 0x3F8;
constexpr std::uint16_t kCom2 = 0x2F8;

class WaveTest : public ::testing::Test {
 protected:
  std::string path(const char* name) const { return dir_.file(name); }

  // COM1 and COM2 on a null-modem cable, traced and with a wave and a wire.
  Description cabled(bool wave = true) const {
    Description d = SimMachine::describe(5, "");
    d.trace = path("trace.txt");
    if (wave) d.wave = path("wave.vcd");
    if (wave) d.wire = path("wire.vcd");
    d.com[0].line.kind = LineSpec::Kind::NullModem;
    d.com[0].line.peer = 2;
    d.com[1].line.kind = LineSpec::Kind::NullModem;
    d.com[1].line.peer = 1;
    return d;
  }

  // The bytes the trace has for COM1, sent or received, in order; and when
  // (the trace's microsecond).
  std::vector<int> traced(const char* direction, int dataBits, std::vector<Nanos>* times = nullptr) const {
    std::ifstream in(path("trace.txt"));
    std::vector<int> bytes;
    std::string kind, com, value;
    double time = 0;
    for (std::string line; std::getline(in, line);) {
      std::istringstream fields(line);
      fields >> time >> kind >> com >> value;
      if (kind != direction || com != "com1") continue;
      bytes.push_back(std::stoi(value, nullptr, 16) & ((1 << dataBits) - 1));
      if (times != nullptr) times->push_back(static_cast<Nanos>(time * 1e6 + 0.5) * kMicrosecond);
    }
    return bytes;
  }

  // sigrok-cli's UART decoder on COM1's TXD (its rx) and RXD (its tx), at
  // about a hundred samples a bit; `output` selects what it prints.
  std::string sigrok(double baud, const std::string& frame, const std::string& output) const {
    const long downsample = static_cast<long>(1e9 / baud / 100);
    // sigrok's VCD input stops at the first multi-bit value: the wire has none.
    const std::string command = "sigrok-cli -I vcd:downsample=" + std::to_string(downsample) + " -i '" +
                                path("wire.vcd") + "' -P uart:rx=txd:tx=rxd:baudrate=" +
                                std::to_string(static_cast<long>(baud)) +
                                frame + " " + output + " 2>&1";
    std::FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) return "";
    std::string text;
    char buffer[4096];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) text.append(buffer, n);
    ::pclose(pipe);
    return text;
  }
  static std::vector<int> bytesOf(const std::string& text) {
    std::vector<int> bytes;
    for (char c : text) bytes.push_back(static_cast<unsigned char>(c));
    return bytes;
  }

  tests::TempDir dir_;
};

void program(std::uint16_t base, double baud, std::uint8_t lcr) {
  const auto divisor = static_cast<std::uint16_t>(115200 / baud);
  outportb(base + 3, 0x80);
  outportb(base + 0, static_cast<std::uint8_t>(divisor & 0xFF));
  outportb(base + 1, static_cast<std::uint8_t>(divisor >> 8));
  outportb(base + 3, lcr);
  outportb(base + 2, 0x07);  // FIFOs on, both cleared
  outportb(base + 4, 0x03);  // DTR, RTS
}

void send(std::uint16_t base, std::uint8_t value) {
  while ((inportb(base + 5) & 0x20) == 0) {
  }
  outportb(base, value);
}

// Each side sends these: every bit pattern that tells frames apart, and
// the bytes a terminal cannot show.
constexpr std::uint8_t kFromCom1[] = {0x00, 0x55, 0xFF, 0x0D, 0x0A, 'Y', '@', 0x80, 0x13};
constexpr std::uint8_t kFromCom2[] = {0xAA, 0x01, 0xFE, '-', '9', 0x11, 0x7F, 0x0D, 0x0A};

struct FrameCase {
  const char* name;
  double baud;
  std::uint8_t lcr;
  int dataBits;
  const char* sigrokFrame;
};

class WaveFrameTest : public WaveTest, public ::testing::WithParamInterface<FrameCase> {};

TEST_P(WaveFrameTest, DecodedTxdAndRxdAreTheTracedBytes) {
  const FrameCase& c = GetParam();
  {
    SimMachine rig(cabled());
    program(kCom1, c.baud, c.lcr);
    program(kCom2, c.baud, c.lcr);
    // Idle first: the decoder takes a start bit from a falling edge.
    rig.runFor(10 * kMillisecond);
    for (std::size_t i = 0; i < sizeof kFromCom1; ++i) {
      send(kCom1, kFromCom1[i]);
      send(kCom2, kFromCom2[i]);
    }
    rig.runFor(static_cast<Nanos>(30 * 12 * 1e9 / c.baud));
  }
  const std::vector<int> sent = traced("tx", c.dataBits);
  std::vector<Nanos> arrivals;
  const std::vector<int> received = traced("rx", c.dataBits, &arrivals);
  ASSERT_EQ(sent.size(), sizeof kFromCom1);
  ASSERT_EQ(received.size(), sizeof kFromCom2);
  EXPECT_EQ(bytesOf(sigrok(c.baud, c.sigrokFrame, "-B uart=rx")), sent);
  EXPECT_EQ(bytesOf(sigrok(c.baud, c.sigrokFrame, "-B uart=tx")), received);
  const std::string warnings = sigrok(c.baud, c.sigrokFrame, "-A uart=rx-warnings:tx-warnings:rx-parity-err:tx-parity-err");
  EXPECT_EQ(warnings.find("rror"), std::string::npos) << warnings;
  // Nobody reads COM1: its FIFO fills by one as each character ends.
  const Vcd vcd(path("wave.vcd"));
  for (std::size_t i = 0; i < arrivals.size(); ++i) {
    EXPECT_EQ(vcd.number("com1.rx_fifo", arrivals[i] - kMicrosecond), i) << arrivals[i];
    EXPECT_EQ(vcd.number("com1.rx_fifo", arrivals[i] + kMicrosecond), i + 1) << arrivals[i];
  }
}

INSTANTIATE_TEST_SUITE_P(
    Frames, WaveFrameTest,
    ::testing::Values(FrameCase{"8n1at1200", 1200, 0x03, 8, ""}, FrameCase{"8n1at9600", 9600, 0x03, 8, ""},
                      FrameCase{"8n1at19200", 19200, 0x03, 8, ""},
                      FrameCase{"7e1at9600", 9600, 0x1A, 7, ":data_bits=7:parity=even"},
                      FrameCase{"7o1at19200", 19200, 0x0A, 7, ":data_bits=7:parity=odd"},
                      FrameCase{"8n2at19200", 19200, 0x07, 8, ""},
                      FrameCase{"5n1at1200", 1200, 0x00, 5, ":data_bits=5"}),
    [](const ::testing::TestParamInfo<FrameCase>& param) { return std::string(param.param.name); });

// COM2 sends at 9600 to COM1 set to 19200: the UART flags framing errors,
// and the decoder, reading RXD at COM1's rate, finds them too.
TEST_F(WaveTest, RateMismatchIsAFrameErrorToTheDecoder) {
  {
    SimMachine rig(cabled());
    program(kCom1, 19200, 0x03);
    program(kCom2, 9600, 0x03);
    for (std::uint8_t value : {'A', 'Q', 'A', 'Q'}) send(kCom2, value);
    rig.runFor(20 * kMillisecond);
  }
  const std::string warnings = sigrok(19200, "", "-A uart=tx-warnings");
  EXPECT_NE(warnings.find("Frame error"), std::string::npos) << warnings;
  const Vcd vcd(path("wave.vcd"));
  bool flagged = false;
  for (const auto& change : vcd.changes("com1.lsr")) flagged = flagged || (std::stoul(change.value, nullptr, 2) & 0x08) != 0;
  EXPECT_TRUE(flagged) << "COM1's LSR never showed FE";
}

// LCR's break bit holds TXD spacing for as long as it is set: a break to
// the decoder (which, as a UART does, also reads it as a NUL), and the
// character after it decodes.
TEST_F(WaveTest, BreakHoldsTxdLow) {
  Nanos set = 0, cleared = 0;
  {
    SimMachine rig(cabled());
    program(kCom1, 19200, 0x03);
    rig.runFor(kMillisecond);
    outportb(kCom1 + 3, 0x43);
    set = rig.kernel().now();
    rig.runFor(5 * kMillisecond);
    outportb(kCom1 + 3, 0x03);
    cleared = rig.kernel().now();
    rig.runFor(kMillisecond);
    send(kCom1, 'U');
    rig.runFor(2 * kMillisecond);
  }
  const Vcd vcd(path("wave.vcd"));
  EXPECT_EQ(vcd.at("com1.txd", set - 1), "1");
  EXPECT_EQ(vcd.at("com1.txd", set), "0");
  EXPECT_EQ(vcd.at("com1.txd", cleared - 1), "0");
  EXPECT_EQ(vcd.at("com1.txd", cleared), "1");
  EXPECT_NE(sigrok(19200, "", "-A uart=rx-break").find("Break"), std::string::npos);
  EXPECT_EQ(bytesOf(sigrok(19200, "", "-B uart=rx")), (std::vector<int>{0x00, 'U'}));
}

// INTRPT rises with THR empty enabled; IRQ 4 follows it only with OUT2 on.
TEST_F(WaveTest, IrqFollowsIntrptOnlyThroughOut2) {
  {
    Description d = cabled();
    d.com[1].line.kind = LineSpec::Kind::None;
    d.com[0].line.kind = LineSpec::Kind::None;
    SimMachine rig(d);
    for (std::uint8_t mcr : {0x03, 0x0B, 0x03, 0x0B}) {
      outportb(kCom1 + 4, mcr);
      outportb(kCom1 + 1, 0x02);  // THR empty: the output rises at once
      rig.runFor(kMillisecond);
      outportb(kCom1 + 1, 0x00);
      rig.runFor(kMillisecond);
    }
  }
  const Vcd vcd(path("wave.vcd"));
  EXPECT_EQ(vcd.timescale(), "1ns");
  int gated = 0, passed = 0;
  const std::vector<std::int64_t> irqRises = vcd.edges("pic.ir4", true);
  for (std::int64_t rise : vcd.edges("com1.intrpt", true)) {
    if (vcd.at("com1.out2", rise) == "1") {
      ++passed;
      bool followed = false;
      for (std::int64_t irq : irqRises) followed = followed || (irq >= rise - 1000 && irq <= rise + 1000);
      EXPECT_TRUE(followed) << "INTRPT rose at " << rise << " ns with OUT2 on, IRQ 4 did not";
    } else {
      ++gated;
      EXPECT_EQ(vcd.at("pic.ir4", rise), "0") << "IRQ 4 high at " << rise << " ns with OUT2 off";
    }
  }
  for (std::int64_t irq : irqRises) EXPECT_EQ(vcd.at("com1.out2", irq), "1") << irq;
  EXPECT_EQ(passed, 2);
  EXPECT_EQ(gated, 2);
}

// The wires are 1-bit signals written as scalars, which is all that
// sigrok's reader takes (it drops the vector lines here, as its users are
// told to): declared wider, or written as a vector, a wire vanishes from
// its view. The run takes an interrupt, so that INT and the handler move.
TEST_F(WaveTest, WiresAreOneBitAndChangeAsScalars) {
  {
    Description d = cabled();
    SimMachine rig(d);
    program(kCom1, 19200, 0x03);
    program(kCom2, 19200, 0x03);
    outportb(kCom1 + 1, 0x01);  // received data
    outportb(kCom1 + 4, 0x0B);
    outportb(0x21, 0xAC);       // IRQ 4 on; the default handler sends the EOI
    send(kCom2, 'U');
    rig.runFor(2 * kMillisecond);
  }
  const Vcd vcd(path("wave.vcd"));
  const char* const wires[] = {"com1.txd",   "com1.rxd",  "com1.rts", "com1.dtr",  "com1.cts",
                               "com1.dsr",   "com1.dcd",  "com1.ri",  "com1.out1", "com1.out2",
                               "com1.intrpt", "pic.ir3",  "pic.ir4",  "pic.int",   "cpu.if",
                               "cpu.in_handler"};
  for (const char* wire : wires) {
    EXPECT_EQ(vcd.width(wire), 1) << wire;
    for (const auto& change : vcd.changes(wire)) EXPECT_FALSE(change.vector) << wire << " at " << change.time;
  }
  EXPECT_FALSE(vcd.edges("pic.int", true).empty()) << "INT never rose";
  EXPECT_FALSE(vcd.edges("pic.int", false).empty()) << "INT never fell";
}

// The same run, with and without a wave: the same trace, and the wave's
// header says what it is.
TEST_F(WaveTest, WritingAWaveChangesNothingInTheRun) {
  std::uint64_t hashes[2];
  for (bool wave : {false, true}) {
    SimMachine rig(cabled(wave));
    program(kCom1, 9600, 0x03);
    program(kCom2, 9600, 0x03);
    for (std::uint8_t value : kFromCom1) send(kCom1, value);
    rig.runFor(20 * kMillisecond);
    while ((inportb(kCom2 + 5) & 0x01) != 0) inportb(kCom2);
    hashes[wave ? 1 : 0] = rig.machine().traceHash();
  }
  EXPECT_EQ(hashes[0], hashes[1]);
  const Vcd vcd(path("wave.vcd"));
  EXPECT_EQ(vcd.header("version").rfind("k450demo ", 0), 0u) << vcd.header("version");
  EXPECT_FALSE(vcd.header("date").empty());
  EXPECT_TRUE(vcd.has("com1.txd") && vcd.has("com2.rxd") && vcd.has("pic.int") && vcd.has("cpu.in_handler"));
  EXPECT_FALSE(vcd.has("com3.txd"));
}

// The wire holds each of the wave's 1-bit signals, with the same changes,
// and nothing else; written alone, it is the same.
TEST_F(WaveTest, TheWireIsTheWavesOneBitSignals) {
  const auto traffic = [this](const Description& d) {
    SimMachine rig(d);
    program(kCom1, 19200, 0x03);
    program(kCom2, 19200, 0x03);
    outportb(kCom1 + 1, 0x0F);
    outportb(kCom1 + 4, 0x0B);
    for (std::size_t i = 0; i < sizeof kFromCom1; ++i) {
      send(kCom1, kFromCom1[i]);
      send(kCom2, kFromCom2[i]);
    }
    rig.runFor(10 * kMillisecond);
  };
  traffic(cabled());
  const Vcd wave(path("wave.vcd"));
  const Vcd wire(path("wire.vcd"));
  std::size_t oneBit = 0;
  for (const auto& [signal, width] : wave.widths()) {
    EXPECT_EQ(wire.has(signal), width == 1) << signal;
    if (width != 1) continue;
    ++oneBit;
    ASSERT_EQ(wire.changes(signal).size(), wave.changes(signal).size()) << signal;
    for (std::size_t i = 0; i < wave.changes(signal).size(); ++i) {
      EXPECT_EQ(wire.changes(signal)[i].time, wave.changes(signal)[i].time) << signal;
      EXPECT_EQ(wire.changes(signal)[i].value, wave.changes(signal)[i].value) << signal;
    }
  }
  EXPECT_EQ(wire.widths().size(), oneBit);
  EXPECT_GT(wire.changes("com1.txd").size(), 20u);
  EXPECT_GT(wire.changes("com1.intrpt").size(), 1u);
  EXPECT_EQ(wire.end(), wave.end());
  EXPECT_EQ(wire.header("version"), wave.header("version"));

  std::filesystem::rename(path("wire.vcd"), path("both.vcd"));
  Description alone = cabled(false);
  alone.wire = path("wire.vcd");
  traffic(alone);
  const Vcd single(path("wire.vcd"));
  const Vcd both(path("both.vcd"));
  ASSERT_EQ(single.widths(), both.widths());
  for (const auto& [signal, width] : both.widths()) {
    EXPECT_EQ(single.changes(signal).size(), both.changes(signal).size()) << signal;
  }
  EXPECT_EQ(single.end(), both.end());
}

// Host mode: the machine thread, the interrupt thread and the program all
// report; the wave still decodes to the trace and the handler alternates.
std::atomic<int> handled{0};
std::atomic<int> drained{0};
void drainCom1() {
  handled.fetch_add(1);
  while ((inportb(kCom1 + 5) & 0x01) != 0) {
    inportb(kCom1);
    drained.fetch_add(1);
  }
  inportb(kCom1 + 2);
  outportb(0x20, 0x20);
}

TEST_F(WaveTest, HostModeRunDecodesAndStampsRealTime) {
  handled = 0;
  drained = 0;
  {
    Description d = cabled();
    d.mode = Mode::Host;
    boot::DescribedMachine m(d);
    platform::setvect(0x0C, &drainCom1);
    program(kCom1, 19200, 0x03);
    program(kCom2, 19200, 0x03);
    outportb(kCom1 + 4, 0x0B);  // OUT2 on
    outportb(kCom1 + 1, 0x01);  // received data
    outportb(0x21, inportb(0x21) & ~0x10);
    for (std::uint8_t value : kFromCom2) send(kCom2, value);
    // Until the handler has read every byte: COM2's shift register reads
    // empty as its last stop bit ends, which may be before the machine
    // thread, on a loaded host, has brought that byte to COM1.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (drained.load() < static_cast<int>(sizeof kFromCom2) && std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    platform::disable();
    outportb(0x21, inportb(0x21) | 0x10);
    platform::enable();
  }
  const std::vector<int> received = traced("rx", 8);
  EXPECT_EQ(received.size(), sizeof kFromCom2);
  EXPECT_EQ(bytesOf(sigrok(19200, "", "-B uart=tx")), received);
  const Vcd vcd(path("wave.vcd"));
  EXPECT_NE(vcd.header("comment").find("real time"), std::string::npos);
  std::string expected = "0";
  for (const auto& change : vcd.changes("cpu.in_handler")) {
    EXPECT_EQ(change.value, expected) << change.time;
    expected = change.value == "1" ? "0" : "1";
  }
  EXPECT_EQ(vcd.edges("cpu.in_handler", true).size(), static_cast<std::size_t>(handled.load()));
  EXPECT_GT(handled.load(), 0);
}

}  // namespace
}  // namespace machine
