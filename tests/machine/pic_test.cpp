#include "machine/pic.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "machine/irq_line.h"

namespace machine {
namespace {

// Three cards on IRQ 4: the line is high only while every card that drives
// it drives it high, and each rise is a new request. The INT flag follows.
TEST(IrqLine, HighOnlyWhileEveryDrivingCardDrivesHigh) {
  struct Step {
    int slot;
    IrqDrive drive;
    bool rises;
  };
  const Step steps[] = {
      {0, IrqDrive::High, true},  {1, IrqDrive::Low, false}, {1, IrqDrive::High, true},
      {0, IrqDrive::Off, false},  {0, IrqDrive::Low, false}, {0, IrqDrive::Off, true},
      {1, IrqDrive::Off, false},  {2, IrqDrive::High, true}, {2, IrqDrive::Low, false},
      {2, IrqDrive::High, true},
  };
  Pic pic(0x00);
  IrqLine line(pic, 4);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(line.attach(), i);
  int n = 0;
  for (const Step& step : steps) {
    line.drive(step.slot, step.drive);
    EXPECT_EQ((pic.irr() & 0x10) != 0, step.rises) << "step " << n;
    EXPECT_EQ(pic.intOutput(), step.rises) << "step " << n;
    if (step.rises) {
      EXPECT_EQ(pic.acknowledge(), 0x0C);
      pic.write(0, 0x20);
    }
    EXPECT_FALSE(pic.intOutput()) << "step " << n;
    ++n;
  }
}

TEST(Pic, PowerOnStateIsWhatTheBiosLeaves) {
  Pic pic(0xBC);
  EXPECT_EQ(pic.read(1), 0xBC);
  EXPECT_EQ(pic.read(0), 0x00);  // IRR selected
  pic.setLevel(4, true);
  EXPECT_FALSE(pic.requesting());  // masked, but latched
  EXPECT_EQ(pic.irr(), 0x10);
  pic.write(1, 0xAC);
  EXPECT_TRUE(pic.requesting());
  EXPECT_EQ(pic.acknowledge(), 0x0C);
}

TEST(Pic, OnlyARisingEdgeRequests) {
  Pic pic(0x00);
  pic.setLevel(3, true);
  EXPECT_EQ(pic.acknowledge(), 0x0B);
  pic.write(0, 0x63);
  pic.setLevel(3, true);  // still high: no new edge
  EXPECT_FALSE(pic.requesting());
  pic.setLevel(3, false);
  pic.setLevel(3, true);
  EXPECT_TRUE(pic.requesting());
}

TEST(Pic, EdgeDuringServiceIsHeldUntilEoi) {
  Pic pic(0x00);
  pic.setLevel(4, true);
  EXPECT_EQ(pic.acknowledge(), 0x0C);
  pic.setLevel(4, false);
  pic.setLevel(4, true);
  EXPECT_FALSE(pic.requesting());
  EXPECT_EQ(pic.irr(), 0x10);
  pic.write(0, 0x20);
  EXPECT_TRUE(pic.requesting());
}

TEST(Pic, FixedPriorityAndNesting) {
  Pic pic(0x00);
  pic.setLevel(4, true);
  pic.setLevel(3, true);
  EXPECT_EQ(pic.acknowledge(), 0x0B);  // IRQ 3 outranks IRQ 4
  EXPECT_FALSE(pic.requesting());      // lower level waits behind the one in service
  pic.setLevel(1, true);
  EXPECT_TRUE(pic.requesting());  // a higher level nests
  EXPECT_EQ(pic.acknowledge(), 0x09);
  EXPECT_EQ(pic.isr(), 0x0A);
  pic.write(0, 0x20);  // non-specific: the highest in service
  EXPECT_EQ(pic.isr(), 0x08);
  pic.write(0, 0x63);  // specific
  EXPECT_EQ(pic.isr(), 0x00);
  EXPECT_EQ(pic.acknowledge(), 0x0C);
}

// IRR holds IRQ 5, ISR IRQ 4. Only an OCW3 with the read-register bit (1)
// chooses; one without it (poll off, special mask commands, bit 0 alone)
// leaves the choice as it was.
TEST(Pic, Ocw3SelectsTheRegisterReadOnlyWithItsReadRegisterBit) {
  struct Case {
    const char* name;
    std::vector<std::uint8_t> ocw3s;
    std::uint8_t read;
  };
  const Case cases[] = {
      {"power-on: IRR", {}, 0x20},
      {"ISR", {0x0B}, 0x10},
      {"IRR", {0x0B, 0x0A}, 0x20},
      {"ISR, then an OCW3 without the bit", {0x0B, 0x08}, 0x10},
      {"ISR, then bit 0 without the bit", {0x0B, 0x09}, 0x10},
      {"IRR, then bit 0 without the bit", {0x0A, 0x09}, 0x20},
      {"ISR, then special mask commands", {0x0B, 0x68, 0x48}, 0x10},
  };
  for (const Case& c : cases) {
    Pic pic(0x00);
    pic.setLevel(4, true);
    pic.acknowledge();
    pic.setLevel(5, true);
    for (std::uint8_t ocw3 : c.ocw3s) pic.write(0, ocw3);
    EXPECT_EQ(pic.read(0), c.read) << c.name;
    EXPECT_EQ(pic.read(0), c.read) << c.name << ", read again";
  }
}

// ICW4 bit 1: with automatic end of interrupt an acknowledged level leaves
// service at once, so it and lower levels go on being taken without an
// EOI; in normal mode it blocks them until its EOI.
TEST(Pic, AutomaticEndOfInterruptLeavesNothingInService) {
  struct Case {
    const char* name;
    std::uint8_t icw4;
    std::uint8_t isrAfter;
  };
  const Case cases[] = {{"automatic", 0x03, 0x00}, {"normal", 0x01, 0x08}};
  for (const Case& c : cases) {
    Pic pic(0xBC);
    pic.write(0, 0x13);  // ICW1: edge, single, ICW4
    pic.write(1, 0x08);  // ICW2
    pic.write(1, c.icw4);
    pic.write(1, 0x00);  // OCW1
    pic.setLevel(3, true);
    EXPECT_EQ(pic.acknowledge(), 0x0B) << c.name;
    EXPECT_EQ(pic.isr(), c.isrAfter) << c.name;
    pic.setLevel(3, false);
    pic.setLevel(3, true);
    pic.setLevel(6, true);
    const bool automatic = c.isrAfter == 0;
    EXPECT_EQ(pic.requesting(), automatic) << c.name;
    if (automatic) {
      EXPECT_EQ(pic.acknowledge(), 0x0B) << c.name;
      EXPECT_EQ(pic.acknowledge(), 0x0E) << c.name;
      EXPECT_EQ(pic.isr(), 0x00) << c.name;
    } else {
      pic.write(0, 0x20);
      EXPECT_EQ(pic.isr(), 0x00) << c.name;
      EXPECT_EQ(pic.acknowledge(), 0x0B) << c.name;
    }
  }
}

TEST(Pic, RequestThatVanishedGivesTheIrq7VectorAndNothingInService) {
  Pic pic(0x00);
  EXPECT_EQ(pic.acknowledge(), 0x0F);
  EXPECT_EQ(pic.isr(), 0x00);
}

TEST(Pic, InitialisationSequenceSetsTheVectorBase) {
  Pic pic(0xBC);
  pic.write(0, 0x11);  // ICW1: edge, cascade, ICW4
  EXPECT_EQ(pic.read(1), 0x00);
  pic.write(1, 0x50);  // ICW2
  pic.write(1, 0x04);  // ICW3
  pic.write(1, 0x01);  // ICW4
  pic.write(1, 0xFB);  // now OCW1
  EXPECT_EQ(pic.read(1), 0xFB);
  pic.setLevel(2, true);
  EXPECT_EQ(pic.acknowledge(), 0x52);
}

}  // namespace
}  // namespace machine
