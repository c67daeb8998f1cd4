/*
 * Checks how option strings fill InstrumentOptions, what the fields hold when no option is given,
 * and how bad strings are refused.
 */
#include "line/simulated/instrument_options.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

namespace line {
namespace {

TEST(InstrumentOptions, EachOptionSetsItsField) {
  InstrumentOptions o;
  // All options go into one object, so an option that overwrote another's field would show below.
  for (const char* option : {"baud=2400", "frame=7o2", "turnaround=150", "replies=/tmp/r.txt", "silent",
                             "cts-off", "lf-only", "long", "flood", "garbage", "drop=4", "quit-after=0"}) {
    applyInstrumentOption(o, option);
  }
  EXPECT_EQ(o.baud, 2400u);
  EXPECT_EQ(o.dataBits, 7);
  EXPECT_EQ(o.parity, 'o');
  EXPECT_EQ(o.stopBits, 2);
  EXPECT_EQ(o.turnaroundMs, 150u);
  EXPECT_EQ(o.repliesPath, "/tmp/r.txt");
  EXPECT_TRUE(o.silent && o.ctsOff && o.lfOnly && o.longLines && o.flood && o.garbage);
  EXPECT_EQ(o.dropEvery, 4u);
  EXPECT_EQ(o.quitAfter, 0u);
}

TEST(InstrumentOptions, DefaultsMatchThePoller) {
  const InstrumentOptions o;
  EXPECT_EQ(o.baud, 19200u);
  EXPECT_EQ(o.dataBits, 8);
  EXPECT_EQ(o.parity, 'n');
  EXPECT_EQ(o.stopBits, 1);
}

TEST(InstrumentOptions, BadOptionsAreRefusedNamingThemAndTheAcceptedForms) {
  // The limits differ by option: drop=0 is refused here, while quit-after=0 is accepted above. A
  // flag such as silent takes no value.
  for (const std::string bad : {"baud=", "baud=fast", "baud=0", "baud=9600x", "frame=9n1", "frame=8x1",
                                "frame=8n3", "frame=8n", "turnaround=-1", "replies=", "silent=yes", "drop=0",
                                "quit-after=many", "loud", "", "=3"}) {
    InstrumentOptions o;
    try {
      applyInstrumentOption(o, bad);
      ADD_FAILURE() << "accepted: " << bad;
    } catch (const InstrumentOptionError& error) {
      EXPECT_THAT(error.what(), ::testing::HasSubstr("\"" + bad + "\""));
      // No bad option contains this text, so finding it proves the message lists the accepted
      // forms and does not merely echo the input.
      EXPECT_THAT(error.what(), ::testing::HasSubstr("frame=8n1"));
    }
  }
}

}  // namespace
}  // namespace line
