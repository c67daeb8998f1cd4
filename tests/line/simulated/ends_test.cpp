// The simple ends: null, loopback plug, null-modem cable.
#include <gtest/gtest.h>

#include <vector>

#include "line/simulated/loopback_plug.h"
#include "line/simulated/null_end.h"
#include "line/simulated/null_modem.h"

namespace line {
namespace {

// Records what an end delivers. The inputs start all on, so a later comparison with all off passes
// only if the end really drove them.
struct Side final : UartSide {
  void receiveCharacter(const Character& character) override { got.push_back(character.value); }
  void setModemInputs(const ModemInputs& in) override { inputs = in; }
  std::vector<std::uint8_t> got;
  ModemInputs inputs{.cts = true, .dsr = true, .dcd = true, .ri = true};
};

Character byte(std::uint8_t value) {
  Character c;
  c.value = value;
  return c;
}

TEST(Ends, CrossWiringOfModemLines) {
  struct Case {
    ModemOutputs out;
    ModemInputs in;
  };
  // DTR comes back as DSR and DCD together, RTS as CTS, and RI stays off in all four combinations.
  const Case cases[] = {
      {{.dtr = false, .rts = false}, {}},
      {{.dtr = true, .rts = false}, {.cts = false, .dsr = true, .dcd = true, .ri = false}},
      {{.dtr = false, .rts = true}, {.cts = true, .dsr = false, .dcd = false, .ri = false}},
      {{.dtr = true, .rts = true}, {.cts = true, .dsr = true, .dcd = true, .ri = false}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(crossWired(c.out), c.in);
    Side side;
    LoopbackPlug plug;
    plug.attach(side);
    plug.setModemOutputs(c.out);
    EXPECT_EQ(side.inputs, c.in);
  }
}

TEST(Ends, NullEndDropsEverythingAndHoldsTheInputsOff) {
  Side side;
  NullEnd end;
  end.attach(side);
  end.transmitCharacter(byte('x'));
  end.setModemOutputs({.dtr = true, .rts = true});
  EXPECT_EQ(side.inputs, ModemInputs{});
  EXPECT_TRUE(side.got.empty());
}

TEST(Ends, LoopbackPlugReturnsWhatIsSent) {
  Side side;
  LoopbackPlug plug;
  plug.attach(side);
  // Attaching alone must already drive the inputs: no outputs have been set yet, so all four read
  // off.
  EXPECT_EQ(side.inputs, ModemInputs{});
  for (std::uint8_t b : {0x00, 0x11, 0xFF}) plug.transmitCharacter(byte(b));
  EXPECT_EQ(side.got, (std::vector<std::uint8_t>{0x00, 0x11, 0xFF}));
}

TEST(Ends, NullModemCrossesBothWays) {
  auto [a, b] = makeNullModem();
  Side left, right;
  a->attach(left);
  a->setModemOutputs({.dtr = true, .rts = false});  // before the other side is plugged in
  b->attach(right);
  // The DTR that a raised earlier must be remembered and handed to the right side on attach.
  EXPECT_EQ(right.inputs, (ModemInputs{.cts = false, .dsr = true, .dcd = true, .ri = false}));
  // Plugging in b raises nothing by itself, so the left side still sees every input off.
  EXPECT_EQ(left.inputs, ModemInputs{});
  b->setModemOutputs({.dtr = false, .rts = true});
  // Only b's RTS is on, so the left side gets CTS alone; a's own DTR must not leak back to it.
  EXPECT_EQ(left.inputs, (ModemInputs{.cts = true, .dsr = false, .dcd = false, .ri = false}));
  a->transmitCharacter(byte('>'));
  b->transmitCharacter(byte('<'));
  EXPECT_EQ(right.got, (std::vector<std::uint8_t>{'>'}));
  EXPECT_EQ(left.got, (std::vector<std::uint8_t>{'<'}));
}

}  // namespace
}  // namespace line
