#include <algorithm>
#include <cstdlib>
#include <string>

#include "line/simulated/null_modem.h"
#include "runtime/rng.h"
#include "tests/serial/fixture.h"

namespace serial_test {
namespace {

using platform::UART_MCR;

// COM1 sends a stream to COM2 over a null-modem cable at 115200 baud; COM2's
// consumer is slower than the line, so its receive flow control must hold
// COM1 back, and every byte must arrive, in order.
struct Flow {
  const char* name;
  int senderMode;
  int receiverMode;
};
constexpr Flow kRtsCts{"RTS/CTS", HS_CTS, HS_RTS};
constexpr Flow kXonXoff{"XON/XOFF", HS_OBEYXON, HS_SENDXON};

::boot::Description nullModemMachine(machine::Mode mode, std::uint64_t seed) {
  ::boot::Description d = simMachine(seed);
  d.mode = mode;
  d.com[1].line.kind = ::boot::LineSpec::Kind::NullModem;
  d.com[1].line.peer = 1;
  return d;
}

// Printable bytes only: no 0 (it ends ComPuts' string) and no XON or XOFF.
std::string stream(std::size_t size, std::uint64_t seed) {
  runtime::Rng rng(seed);
  std::string data(size, ' ');
  for (char& c : data) c = static_cast<char>(rng.between(0x20, 0x7E));
  return data;
}

// What a transfer saw at the receiving end.
struct Outcome {
  std::string arrived;
  bool engaged = false;  // the receiver's flow control was seen holding the sender
  bool rxOver = false;   // the driver's queue refused a byte
  bool overrun = false;  // the UART lost a byte before the driver could take it
};

class NullModem : public DriverTest {
 protected:
  Outcome transfer(const Flow& flow, const std::string& data) {
    COM sender = ComOpen(kCom1Code, 1, 3, 64, 1024);
    COM receiver = ComOpen(kCom2Code, 1, 3, 4096, 64);
    EXPECT_NE(sender, nullptr);
    EXPECT_NE(receiver, nullptr);
    ComHandshake(sender, flow.senderMode, 0);
    ComHandshake(receiver, flow.receiverMode, 2048);
    Outcome outcome;
    outcome.arrived.reserve(data.size());
    std::size_t queued = 0;
    char chunk[257];
    char buffer[65];
    // Ends when everything arrived, or when everything has been sent and
    // many polls in a row bring nothing more.
    for (int quietPolls = 0; outcome.arrived.size() < data.size() && quietPolls < 100;) {
      if (queued < data.size()) {
        const std::size_t n = std::min<std::size_t>(256, data.size() - queued);
        data.copy(chunk, n, queued);
        chunk[n] = '\0';
        queued += static_cast<std::size_t>(ComPuts(sender, chunk));
      }
      // Half the line's rate: 64 bytes per 128 character times.
      ComGets(receiver, buffer, 64, 0);
      outcome.arrived += buffer;
      const bool quiet = buffer[0] == '\0' && queued == data.size() && ComLenTx(sender) == 0;
      quietPolls = quiet ? quietPolls + 1 : 0;
      const std::uint8_t state = hsState(record(receiver)->flow.load());
      if ((reg(kCom2, UART_MCR) & 0x02) == 0 || (state & ST_XOFFSENT) != 0) outcome.engaged = true;
      runFor(128 * 87 * runtime::kMicrosecond);
    }
    outcome.rxOver = (record(receiver)->status.load() & CS_RXOVER) != 0;
    outcome.overrun = (record(receiver)->lsrBits.load() & platform::UART_LSR_OE) != 0;
    return outcome;
  }
};

TEST_F(NullModem, AMegabyteArrivesWholeUnderEachFlowControlInSimulation) {
  const std::string data = stream(1 << 20, 7);
  for (const Flow& flow : {kRtsCts, kXonXoff}) {
    for (std::uint64_t seed : {1, 2}) {
      boot(nullModemMachine(machine::Mode::Sim, seed));
      const Outcome o = transfer(flow, data);
      EXPECT_TRUE(o.arrived == data) << flow.name << " seed " << seed << ": "
                                     << o.arrived.size() << " bytes arrived";
      EXPECT_TRUE(o.engaged) << flow.name << " seed " << seed;
      EXPECT_FALSE(o.rxOver) << flow.name << " seed " << seed;
      EXPECT_FALSE(o.overrun) << flow.name << " seed " << seed;
      shutDown();
    }
  }
}

TEST_F(NullModem, ShorterStreamsArriveWholeOverManySeeds) {
  for (std::uint64_t seed = 3; seed <= 40; ++seed) {
    const std::string data = stream(20000, seed);
    const Flow& flow = seed % 2 == 0 ? kRtsCts : kXonXoff;
    boot(nullModemMachine(machine::Mode::Sim, seed));
    const Outcome o = transfer(flow, data);
    EXPECT_TRUE(o.arrived == data) << flow.name << " seed " << seed;
    EXPECT_TRUE(o.engaged) << flow.name << " seed " << seed;
    EXPECT_FALSE(o.rxOver || o.overrun) << flow.name << " seed " << seed;
    shutDown();
  }
}

// The handler may run between any two steps of ComHandshake. Switching the
// sender's mode at random moments while it sends must never leave the fast
// handler installed with the modem-status interrupt on, nor stall the
// transmission, nor lose a byte.
TEST_F(NullModem, ModeChangesDuringTrafficKeepHandlerAndInterruptsConsistent) {
  const int modes[] = {0, HS_CTS, HS_OBEYXON, HS_CTS | HS_OBEYXON, HS_DSR | HS_DCD, 0x40};
  for (std::uint64_t seed = 1; seed <= 100; ++seed) {
    runtime::Rng rng(seed);
    const std::string data = stream(4000, seed);
    boot(nullModemMachine(machine::Mode::Sim, seed));
    COM sender = ComOpen(kCom1Code, 1, 3, 256, 1024);
    COM receiver = ComOpen(kCom2Code, 1, 3, 1024, 64);
    ComHandshake(receiver, HS_RTS, 512);
    std::string arrived;
    std::size_t queued = 0;
    char chunk[257];
    char buffer[1025];
    for (int poll = 0; poll < 400; ++poll) {
      if (queued < data.size()) {
        const std::size_t n = std::min<std::size_t>(256, data.size() - queued);
        data.copy(chunk, n, queued);
        chunk[n] = '\0';
        queued += static_cast<std::size_t>(ComPuts(sender, chunk));
      }
      if (rng.chance(0.3)) ComHandshake(sender, modes[rng.between(0, 5)], 0);
      ComGets(receiver, buffer, 1024, 0);
      arrived += buffer;
      const bool fast = platform::getvect(12) == Fvector[2];
      EXPECT_EQ(fast, hsMode(record(sender)->flow.load()) == 0) << "seed " << seed;
      if (fast) {
        EXPECT_EQ(reg(kCom1, platform::UART_IER) & 0x08, 0) << "seed " << seed;
      }
      runFor(static_cast<runtime::Nanos>(rng.between(1, 40)) * 87 * runtime::kMicrosecond);
    }
    ComHandshake(sender, 0, 0);
    for (int poll = 0; poll < 200 && arrived.size() < data.size(); ++poll) {
      ComGets(receiver, buffer, 1024, 0);
      arrived += buffer;
      runFor(32 * 87 * runtime::kMicrosecond);
    }
    EXPECT_TRUE(arrived == data) << "seed " << seed << ": " << arrived.size() << " of "
                                 << data.size() << " arrived";
    EXPECT_EQ(ComLenTx(sender), 0) << "seed " << seed;
    shutDown();
  }
}

// How many bytes the host-mode transfer sends each way: 64 KB by default,
// about 25 seconds of real time for both runs; K450_HOST_TRANSFER_BYTES
// raises it (1048576 for a megabyte, about six minutes).
std::size_t hostTransferBytes() {
  const char* text = std::getenv("K450_HOST_TRANSFER_BYTES");
  if (text == nullptr || *text == '\0') return 64 << 10;
  return static_cast<std::size_t>(std::stoull(text));
}

// Real time: interrupts come on a host thread, sometimes later than the two
// character times that a 16550A at trigger level 14 leaves at 115200 baud.
// The cable holds a character back while COM2's receiver is full, so that
// nothing is lost that a real PC would have drained in time.
TEST_F(NullModem, AStreamArrivesWholeUnderEachFlowControlInHostMode) {
  const std::string data = stream(hostTransferBytes(), 11);
  for (const Flow& flow : {kRtsCts, kXonXoff}) {
    boot(nullModemMachine(machine::Mode::Host, 1));
    const Outcome o = transfer(flow, data);
    const std::size_t same = static_cast<std::size_t>(
        std::mismatch(o.arrived.begin(), o.arrived.end(), data.begin(), data.end()).first -
        o.arrived.begin());
    EXPECT_TRUE(o.arrived == data) << flow.name << ": " << o.arrived.size() << " of "
                                   << data.size() << " bytes arrived, the first " << same
                                   << " as sent";
    EXPECT_TRUE(o.engaged) << flow.name;
    EXPECT_FALSE(o.rxOver) << flow.name;
    EXPECT_FALSE(o.overrun) << flow.name;
    shutDown();
  }
}

// The cable waits for a full receiver only for a while: one that nobody
// drains still overruns, in real time as in simulation.
TEST_F(NullModem, AReceiverNobodyDrainsStillOverrunsInEitherMode) {
  using namespace platform;
  for (machine::Mode mode : {machine::Mode::Sim, machine::Mode::Host}) {
    const char* name = mode == machine::Mode::Sim ? "simulation" : "host";
    boot(nullModemMachine(mode, 1));
    for (std::uint16_t base : {kCom1, kCom2}) {  // 115200 baud, 8N1, no FIFO
      outportb(base + UART_LCR, UART_LCR_DLAB);
      outportb(base + UART_DLL, 1);
      outportb(base + UART_DLM, 0);
      outportb(base + UART_LCR, UART_LCR_WLEN8);
    }
    // Far more characters than the longest hold lasts.
    bool overrun = false;
    for (int k = 0; k < 20 * line::kMaxHoldCharacters && !overrun; ++k) {
      while ((reg(kCom1, UART_LSR) & UART_LSR_THRE) == 0) runFor(10 * runtime::kMicrosecond);
      outportb(kCom1 + UART_TX, static_cast<std::uint8_t>('A' + k % 26));
      overrun = (reg(kCom2, UART_LSR) & UART_LSR_OE) != 0;
    }
    EXPECT_TRUE(overrun) << name;
    shutDown();
  }
}

}  // namespace
}  // namespace serial_test
