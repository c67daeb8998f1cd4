/*
 * Checks how long one character takes on the line, in nanoseconds, and which senders a receiver
 * can read given both sides' settings.
 */
#include <gtest/gtest.h>

#include "platform/serial_line.h"

namespace platform {
namespace {

Framing frame(double baud, int dataBits, Parity parity, double stopBits) {
  Framing framing;
  framing.baud = baud;
  framing.dataBits = dataBits;
  framing.parity = parity;
  framing.stopBits = stopBits;
  return framing;
}

TEST(Framing, CharacterTimeCountsEveryBit) {
  // Start, 8 data and 1 stop make 10 bits, and 10 / 19200 s is 520,833 ns. Below, 1 + 7 + 1 parity
  // + 2 is 11 bits at 9600.
  EXPECT_EQ(frame(19200, 8, Parity::None, 1).characterTime(), 520'833);
  EXPECT_EQ(frame(9600, 7, Parity::Even, 2).characterTime(), 1'145'833);
}

TEST(Framing, ReceiverReadsOnlyMatchingFramesAtCloseRates) {
  struct Case {
    const char* what;
    Framing sender;
    bool readable;
  };
  // The receiver stays fixed while each case changes one sender setting. A second stop bit still
  // reads, since it looks like idle line.
  const Framing receiver = frame(19200, 8, Parity::None, 1);
  const Case cases[] = {
      {"same settings", frame(19200, 8, Parity::None, 1), true},
      {"rate 2% off", frame(19584, 8, Parity::None, 1), true},
      {"rate 5% off", frame(18240, 8, Parity::None, 1), false},
      {"half the rate", frame(9600, 8, Parity::None, 1), false},
      {"seven data bits", frame(19200, 7, Parity::None, 1), false},
      {"even parity", frame(19200, 8, Parity::Even, 1), false},
      {"two stop bits", frame(19200, 8, Parity::None, 2), true},
  };
  for (const auto& c : cases) EXPECT_EQ(c.sender.compatibleWith(receiver), c.readable) << c.what;
}

}  // namespace
}  // namespace platform
