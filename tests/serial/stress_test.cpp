#include <algorithm>
#include <cstring>
#include <numeric>

#include "runtime/rng.h"
#include "tests/serial/fixture.h"

namespace serial_test {
namespace {

class Stress : public DriverTest {};

// Random bytes at random moments against a consumer that takes a few at a
// time and then dawdles. The bytes are distinct, so what left the queue
// must be the bytes sent, in order, with gaps only where a loss was marked.
TEST_F(Stress, WhatLeavesTheQueueIsWhatEnteredMinusTheMarkedLosses) {
  constexpr std::uint64_t kSeeds = 2000;
  std::uint64_t runsWithLoss = 0;
  for (std::uint64_t seed = 1; seed <= kSeeds; ++seed) {
    runtime::Rng rng(seed);
    ::boot::Description d = simMachine(seed);
    d.com[0].uart = rng.chance(0.7) ? machine::UartVariant::U16550A : machine::UartVariant::U16450;
    boot(d);
    auto end = cable(1);
    const auto rxSize = static_cast<std::uint16_t>(rng.between(8, 64));
    COM com = ComOpen(kCom1Code, 6, 3, rxSize, 16);
    ASSERT_NE(com, nullptr);
    if (rng.chance(0.5)) ComHandshake(com, HS_RTS | HS_OBEYXON, rxSize / 2 + 2);

    // Distinct values 1..255 in random order; the 0 byte would end ComGets'
    // copy early, XON and XOFF are taken out under HS_OBEYXON.
    std::vector<std::uint8_t> values(255);
    std::iota(values.begin(), values.end(), 1);
    std::erase_if(values, [](std::uint8_t v) { return v == 0x11 || v == 0x13; });
    for (std::size_t i = values.size() - 1; i > 0; --i) {
      std::swap(values[i], values[rng.between(0, i)]);
    }
    values.resize(rng.between(20, values.size()));

    runtime::Nanos when = kernel().now();
    for (std::uint8_t v : values) {
      when += chars(1) + static_cast<runtime::Nanos>(rng.between(0, 3) * chars(1) / 2);
      kernel().schedule(when, [end, v] { end->deliver(v); });
    }
    std::vector<std::uint8_t> out;
    char buffer[16];
    while (kernel().now() < when + chars(8) || rxFill(com) != 0) {
      ComGets(com, buffer, static_cast<std::int16_t>(rng.between(1, 12)), 0);
      out.insert(out.end(), buffer, buffer + std::strlen(buffer));
      runFor(static_cast<runtime::Nanos>(rng.between(0, 12)) * chars(1));
    }

    auto next = values.begin();
    for (std::uint8_t v : out) {
      next = std::find(next, values.end(), v);
      ASSERT_NE(next, values.end()) << "seed " << seed << ": byte out of order or unknown";
      ++next;
    }
    const bool marked = (record(com)->status.load() & CS_RXOVER) != 0 ||
                        (record(com)->lsrBits.load() & platform::UART_LSR_OE) != 0;
    if (out.size() < values.size()) {
      EXPECT_TRUE(marked) << "seed " << seed << ": unmarked loss";
      ++runsWithLoss;
    } else {
      EXPECT_EQ(out, values) << "seed " << seed;
      EXPECT_EQ(record(com)->status.load() & CS_RXOVER, 0) << "seed " << seed;
    }
    shutDown();
  }
  // The slow consumer must overrun the queue in a fair share of the runs,
  // or the test would not exercise the loss path.
  EXPECT_GT(runsWithLoss, kSeeds / 10);
  EXPECT_LT(runsWithLoss, kSeeds);
}

}  // namespace
}  // namespace serial_test
