/*
 * Compares hexRows with whole expected dumps: an offset, up to sixteen bytes in hex, then the same
 * bytes as text with a dot for each unprintable one.
 */
#include "tools/k450sim/hex_rows.h"

#include <gtest/gtest.h>

#include <string>

namespace tools {
namespace {

struct HexCase {
  const char* name;
  std::string bytes;
  std::string rows;
};

class HexRowsTest : public ::testing::TestWithParam<HexCase> {};

TEST_P(HexRowsTest, ShowsEveryByteInHexAndThePrintableOnesAsText) {
  EXPECT_EQ(hexRows(GetParam().bytes), GetParam().rows);
}

// A short row is padded so its text stays in the same column. The sample with a zero byte passes
// its length, 7, since a plain literal would end at that byte.
INSTANTIATE_TEST_SUITE_P(
    Replies, HexRowsTest,
    ::testing::Values(
        HexCase{"Nothing", "", ""},
        HexCase{"Request", "Y@\n",
                "  0000  59 40 0A                                         Y@.\n"},
        HexCase{"ControlBytesAndHighBytes", std::string("A\r\n\0\xFF\x7F~", 7),
                "  0000  41 0D 0A 00 FF 7F 7E                             A.....~\n"},
        HexCase{"SeventeenBytesTakeTwoRows", "+1.251E+01 VDC\r\n!",
                "  0000  2B 31 2E 32 35 31 45 2B 30 31 20 56 44 43 0D 0A  +1.251E+01 VDC..\n"
                "  0010  21                                               !\n"}),
    [](const ::testing::TestParamInfo<HexCase>& param) { return std::string(param.param.name); });

}  // namespace
}  // namespace tools
