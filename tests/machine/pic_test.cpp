#include "machine/pic.h"

#include <gtest/gtest.h>

namespace machine {
namespace {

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

TEST(Pic, Ocw3SelectsTheRegisterRead) {
  Pic pic(0x00);
  pic.setLevel(4, true);
  pic.setLevel(5, true);
  pic.acknowledge();
  pic.write(0, 0x0B);
  EXPECT_EQ(pic.read(0), 0x10);
  pic.write(0, 0x0A);
  EXPECT_EQ(pic.read(0), 0x20);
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
