/*
 * Checks how a 25-row screen is fitted to a terminal: which row is shown first, how text is broken
 * to a width, and what the notice for too small a terminal says. The first two run from tables,
 * where each case's name becomes part of a test name, so GoogleTest needs it unique within its
 * table and free of spaces.
 */
#include "console/viewport.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

namespace console {
namespace {

struct ShownCase {
  const char* name;
  int columns, rows;
  const char* lastRowText;  // written at column 1 of row 25; empty: nothing
  int cursorRow;
  // On 24 rows, 1 leaves out row 25 and 2 leaves out row 1; nullopt means the terminal is too
  // small.
  std::optional<int> first;
};

class FirstShownRow : public ::testing::TestWithParam<ShownCase> {};

TEST_P(FirstShownRow, FollowsTheTerminalSizeAndTheLastRow) {
  const ShownCase& c = GetParam();
  Screen screen;
  if (*c.lastRowText != '\0') {
    screen.moveTo(1, kRows);
    screen.write(c.lastRowText);
  }
  // Must follow the write, which would otherwise leave the cursor on the last row, in itself
  // enough to give 2 on 24 rows.
  screen.moveTo(1, c.cursorRow);
  EXPECT_EQ(firstShownRow(screen, c.columns, c.rows), c.first);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FirstShownRow,
    ::testing::Values(ShownCase{"FullSizeShowsAll", 80, 25, "", 1, 1},
                      ShownCase{"LargerShowsAllEvenWithTheLastRowInUse", 132, 50, "x", 25, 1},
                      ShownCase{"TwentyFourRowsShowTheTopWhileTheLastRowIsEmpty", 80, 24, "", 24, 1},
                      ShownCase{"TwentyFourRowsShowTheBottomWhileTheLastRowHoldsText", 80, 24, "DATA", 3, 2},
                      ShownCase{"TwentyFourRowsShowTheBottomWhileTheCursorIsOnTheLastRow", 80, 24, "", 25, 2},
                      ShownCase{"TwentyThreeRowsAreTooFew", 80, 23, "", 1, std::nullopt},
                      ShownCase{"SeventyNineColumnsAreTooFew", 79, 25, "", 1, std::nullopt}),
    [](const auto& testCase) { return std::string(testCase.param.name); });

TEST(FirstShownRow, ABlankWrittenOnTheLastRowIsNotText) {
  Screen screen;
  screen.moveTo(1, kRows);
  screen.write("   ");
  // Off the last row, so that the blanks alone could shift the view.
  screen.moveTo(1, 1);
  EXPECT_EQ(firstShownRow(screen, 80, 24), 1);
}

struct WrapCase {
  const char* name;
  const char* text;
  int width;
  std::vector<std::string> lines;
};

class WrapToWidth : public ::testing::TestWithParam<WrapCase> {};

TEST_P(WrapToWidth, BreaksAtBlanksAndNeverExceedsTheWidth) {
  const WrapCase& c = GetParam();
  EXPECT_EQ(wrapToWidth(c.text, c.width), c.lines);
}

// In the cut at width 3, "abcdefg" starts a line of its own, and its remainder "g" still shares
// one with "y".
INSTANTIATE_TEST_SUITE_P(
    Cases, WrapToWidth,
    ::testing::Values(WrapCase{"FitsOnOneLine", "a bc", 4, {"a bc"}},
                      WrapCase{"BreaksBeforeTheWordThatDoesNotFit", "ab cd ef", 5, {"ab cd", "ef"}},
                      WrapCase{"RunsOfBlanksBecomeOneBreak", "ab    cd", 3, {"ab", "cd"}},
                      WrapCase{"CutsAWordLongerThanTheWidth", "x abcdefg y", 3, {"x", "abc", "def", "g y"}},
                      WrapCase{"NoWidthNoLines", "ab", 0, {}}),
    [](const auto& testCase) { return std::string(testCase.param.name); });

TEST(TooSmallNotice, NamesTheSizeNeededAndTheSizeThereIs) {
  EXPECT_EQ(tooSmallNotice(60, 20), "k450demo needs a terminal of at least 80x24; this one is 60x20.");
}

}  // namespace
}  // namespace console
