#include "line/simulated/reply_source.h"

#include <gtest/gtest.h>

#include <regex>
#include <string>

namespace line {
namespace {

TEST(ReplySource, ReadingsHaveASignWholeUnitsAndFourDecimals) {
  // Long enough a walk to pass through small and negative values, where a
  // dropped leading zero in the decimals would show.
  ReplySource source(InstrumentOptions{}, runtime::Rng(11));
  const std::regex shape(R"([+-](1?[0-9])\.([0-9]{4})\r\n)");
  bool sawNegative = false;
  bool sawZeroDecimal = false;
  for (int i = 0; i < 5000; ++i) {
    const std::string reply = source.next();
    std::smatch parts;
    ASSERT_TRUE(std::regex_match(reply, parts, shape)) << reply;
    sawNegative = sawNegative || reply[0] == '-';
    sawZeroDecimal = sawZeroDecimal || parts[2].str()[0] == '0';
  }
  EXPECT_TRUE(sawNegative);
  EXPECT_TRUE(sawZeroDecimal);
}

}  // namespace
}  // namespace line
