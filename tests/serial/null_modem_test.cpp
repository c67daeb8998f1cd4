#include <string>

#include "machine/rng.h"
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

machine::Description nullModemMachine(machine::Mode mode, std::uint64_t seed) {
  machine::Description d = simMachine(seed);
  d.mode = mode;
  d.com[1].line.kind = machine::LineSpec::Kind::NullModem;
  d.com[1].line.peer = 1;
  return d;
}

// Printable bytes only: no 0 (it ends ComPuts' string) and no XON or XOFF.
std::string stream(std::size_t size, std::uint64_t seed) {
  machine::Rng rng(seed);
  std::string data(size, ' ');
  for (char& c : data) c = static_cast<char>(rng.between(0x20, 0x7E));
  return data;
}

class NullModem : public DriverTest {
 protected:
  // Returns the bytes that arrived; `engaged` tells whether the receiver's
  // flow control was ever seen holding the sender.
  std::string transfer(const Flow& flow, const std::string& data, bool& engaged) {
    COM sender = ComOpen(kCom1Code, 1, 3, 64, 1024);
    COM receiver = ComOpen(kCom2Code, 1, 3, 4096, 64);
    EXPECT_NE(sender, nullptr);
    EXPECT_NE(receiver, nullptr);
    ComHandshake(sender, flow.senderMode, 0);
    ComHandshake(receiver, flow.receiverMode, 2048);
    std::string arrived;
    arrived.reserve(data.size());
    std::size_t queued = 0;
    char chunk[257];
    char buffer[65];
    engaged = false;
    while (arrived.size() < data.size()) {
      if (queued < data.size()) {
        const std::size_t n = std::min<std::size_t>(256, data.size() - queued);
        data.copy(chunk, n, queued);
        chunk[n] = '\0';
        queued += static_cast<std::size_t>(ComPuts(sender, chunk));
      }
      // Half the line's rate: 64 bytes per 128 character times.
      ComGets(receiver, buffer, 64, 0);
      arrived += buffer;
      const std::uint8_t state = hsState(record(receiver)->flow.load());
      if ((reg(kCom2, UART_MCR) & 0x02) == 0 || (state & ST_XOFFSENT) != 0) engaged = true;
      runFor(128 * 87 * machine::kMicrosecond);
    }
    EXPECT_EQ(record(receiver)->status.load() & CS_RXOVER, 0) << flow.name;
    EXPECT_EQ(record(receiver)->lsrBits.load() & platform::UART_LSR_OE, 0) << flow.name;
    return arrived;
  }
};

TEST_F(NullModem, AMegabyteArrivesWholeUnderEachFlowControlInSimulation) {
  const std::string data = stream(1 << 20, 7);
  for (const Flow& flow : {kRtsCts, kXonXoff}) {
    for (std::uint64_t seed : {1, 2}) {
      boot(nullModemMachine(machine::Mode::Sim, seed));
      bool engaged = false;
      const std::string arrived = transfer(flow, data, engaged);
      EXPECT_TRUE(arrived == data) << flow.name << " seed " << seed << ": " << arrived.size()
                                   << " bytes arrived";
      EXPECT_TRUE(engaged) << flow.name << " seed " << seed;
      shutDown();
    }
  }
}

TEST_F(NullModem, ShorterStreamsArriveWholeOverManySeeds) {
  for (std::uint64_t seed = 3; seed <= 40; ++seed) {
    const std::string data = stream(20000, seed);
    const Flow& flow = seed % 2 == 0 ? kRtsCts : kXonXoff;
    boot(nullModemMachine(machine::Mode::Sim, seed));
    bool engaged = false;
    EXPECT_TRUE(transfer(flow, data, engaged) == data) << flow.name << " seed " << seed;
    EXPECT_TRUE(engaged) << flow.name << " seed " << seed;
    shutDown();
  }
}

}  // namespace
}  // namespace serial_test
