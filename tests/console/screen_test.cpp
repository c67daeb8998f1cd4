/*
 * Checks the model of an 80 by 25 text screen: cursor movement, control bytes, wrapping,
 * scrolling, clearing and the text dump. Columns and rows count from 1, and the column comes
 * first. Most tests place the cursor with moveTo, write bytes and then look at the cursor, single
 * cells or whole rows. A randomised test holds one long write against the same bytes written
 * singly, which guards the faster path for runs of text.
 */
#include "console/screen.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

#include "console/dump.h"

namespace console {
namespace {

// A start position, the bytes written, the cursor expected afterwards and one cell to inspect.
struct WriteCase {
  const char* name;
  int startColumn, startRow;
  std::string bytes;
  int column, row;          // cursor afterwards
  int checkColumn, checkRow;  // a cell to look at
  char expected;
};

class ScreenWrite : public ::testing::TestWithParam<WriteCase> {};

TEST_P(ScreenWrite, MovesTheCursorAndFillsCellsLikeTheDosConsole) {
  const WriteCase& c = GetParam();
  Screen screen;
  screen.moveTo(c.startColumn, c.startRow);
  screen.write(c.bytes);
  EXPECT_EQ(screen.column(), c.column);
  EXPECT_EQ(screen.row(), c.row);
  EXPECT_EQ(screen.cell(c.checkColumn, c.checkRow).byte, static_cast<std::uint8_t>(c.expected));
}

// The wrap happens as soon as column 80 is filled: "xyz" from column 79 puts y in column 80 and z
// in column 1 of the next row. 165 letters and an s are 166 cells, two full rows and 6 more, so
// the s lands in column 6 of row 5. On the last cell the wrap scrolls, which is why the W is then
// found in row 24.
INSTANTIATE_TEST_SUITE_P(
    Cases, ScreenWrite,
    ::testing::Values(
        WriteCase{"TextLeavesCursorBehind", 5, 3, "abc", 8, 3, 7, 3, 'c'},
        WriteCase{"LineFeedKeepsColumn", 5, 3, "ab\ncd", 9, 4, 7, 4, 'c'},
        WriteCase{"CarriageReturnToColumnOne", 5, 3, "ab\rX", 2, 3, 1, 3, 'X'},
        WriteCase{"TwoLineFeedsAndReturn", 20, 10, "E\n\n\rS", 2, 12, 1, 12, 'S'},
        WriteCase{"BackspaceMovesLeftWithoutErasing", 5, 3, "ab\b", 6, 3, 6, 3, 'b'},
        WriteCase{"BackspaceStopsAtColumnOne", 1, 3, "\b\b\bZ", 2, 3, 1, 3, 'Z'},
        WriteCase{"BellPrintsNothing", 5, 3, "\a", 5, 3, 5, 3, ' '},
        WriteCase{"ColumnEightyWrapsToNextRow", 79, 3, "xyz", 2, 4, 1, 4, 'z'},
        WriteCase{"WrapKeepsLastColumn", 79, 3, "xyz", 2, 4, 80, 3, 'y'},
        WriteCase{"TextEndingInColumnEightyWraps", 78, 3, "abc", 1, 4, 80, 3, 'c'},
        WriteCase{"LongTextWrapsRowAfterRow", 1, 3, std::string(165, 'r') + "s", 7, 5, 6, 5, 's'},
        WriteCase{"ControlInsideTextEndsTheRun", 1, 3, "ab\bc\rd", 2, 3, 2, 3, 'c'},
        WriteCase{"OtherControlBytesAreShown", 1, 1, "\x01\x1b\x7f", 4, 1, 2, 1, '\x1b'},
        WriteCase{"LineFeedOnRow25Scrolls", 3, 25, "\nq", 4, 25, 3, 25, 'q'},
        WriteCase{"WrapOnLastCellScrolls", 80, 25, "W!", 2, 25, 80, 24, 'W'}),
    [](const auto& testCase) { return std::string(testCase.param.name); });

TEST(Screen, ScrollingMovesEveryRowUpAndBlanksTheLast) {
  Screen screen;
  screen.moveTo(1, 1);
  screen.write("top");
  screen.moveTo(1, 2);
  screen.write("second");
  screen.moveTo(1, 25);
  // The line feed on row 25 scrolls by one: "second" moves up to row 1 and "top" is lost.
  screen.write("bottom\n");
  EXPECT_EQ(screen.rowBytes(1).substr(0, 6), "second");
  EXPECT_EQ(screen.rowBytes(24).substr(0, 6), "bottom");
  EXPECT_EQ(screen.rowBytes(25), std::string(80, ' '));
}

// Long writes take their shown bytes several at a time; whatever the mix of
// controls, low bytes that are shown, high bytes and wraps, one write must
// leave the screen as the same bytes written one at a time do.
TEST(Screen, OneLongWriteEqualsItsBytesWrittenOneByOne) {
  // The first 11 bytes are the controls and the low and high bytes that are shown; the test below
  // on pick relies on that count.
  const std::string alphabet = std::string("\a\b\n\r\x01\t\x0c\x0e\x1f\x80\xff", 11) + "abcXYZ 0123";
  // A fixed seed gives the same bytes on each run, so the round number in a failure is enough to
  // repeat it.
  std::mt19937 random(7);
  for (int round = 0; round < 200; ++round) {
    std::string bytes(random() % 300, ' ');
    const bool mostlyText = round % 2 == 0;  // long runs between the controls
    for (char& c : bytes) {
      const std::size_t pick = random() % alphabet.size();
      // Half the 22 picks fall in the first 11. In the even rounds seven of eight of those become
      // 'm', so only about one byte in 16 interrupts the text.
      c = mostlyText && pick < 11 && random() % 8 != 0 ? 'm' : alphabet[pick];
    }
    const int column = static_cast<int>(random() % 80) + 1;
    const int row = static_cast<int>(random() % 25) + 1;
    Screen whole;
    Screen oneByOne;
    whole.moveTo(column, row);
    oneByOne.moveTo(column, row);
    whole.write(bytes);
    for (char c : bytes) oneByOne.write(std::string_view(&c, 1));
    ASSERT_EQ(dumpText(whole), dumpText(oneByOne)) << "round " << round;
    ASSERT_EQ(whole.column(), oneByOne.column()) << "round " << round;
    ASSERT_EQ(whole.row(), oneByOne.row()) << "round " << round;
    // The dump leaves out trailing blanks, so equal dumps do not yet prove equal cells.
    for (int r = 1; r <= kRows; ++r) {
      for (int col = 1; col <= kColumns; ++col) {
        ASSERT_EQ(whole.cell(col, r), oneByOne.cell(col, r)) << "round " << round;
      }
    }
  }
}

TEST(Screen, GotoxyOffTheScreenLeavesTheCursor) {
  for (const auto& [column, row] : {std::pair{0, 5}, {81, 5}, {5, 0}, {5, 26}, {-1, -1}}) {
    Screen screen;
    screen.moveTo(7, 9);
    // The move is refused as a whole: with {0, 5} the row is valid, yet it must not be taken
    // either.
    screen.moveTo(column, row);
    EXPECT_EQ(screen.column(), 7) << column << "," << row;
    EXPECT_EQ(screen.row(), 9) << column << "," << row;
  }
}

TEST(Screen, ClearBlanksAllAndHomesTheCursor) {
  Screen screen;
  screen.moveTo(10, 10);
  screen.write("text");
  screen.clear();
  EXPECT_EQ(screen.column(), 1);
  EXPECT_EQ(screen.row(), 1);
  EXPECT_EQ(screen.rowBytes(10), std::string(80, ' '));
}

TEST(Screen, ClearToEndOfLineKeepsTheCursorAndTheLeftPart) {
  Screen screen;
  screen.moveTo(1, 5);
  // 160 characters fill rows 5 and 6, so a clear that ran past the end of row 5 would show in row
  // 6.
  screen.write(std::string(160, '#'));
  screen.moveTo(5, 5);
  screen.clearToEndOfLine();
  // The cell under the cursor is cleared too: from column 5 on, 4 characters stay and 76 become
  // blank.
  EXPECT_EQ(screen.rowBytes(5), "####" + std::string(76, ' '));
  EXPECT_EQ(screen.column(), 5);
  EXPECT_EQ(screen.row(), 5);
  EXPECT_EQ(screen.rowBytes(6), std::string(80, '#'));  // the next row is left alone
  // In column 80 just the last cell is cleared.
  screen.moveTo(80, 6);
  screen.clearToEndOfLine();
  EXPECT_EQ(screen.rowBytes(6), std::string(79, '#') + " ");
}

TEST(Screen, CountsBells) {
  Screen screen;
  screen.write("\a\a");
  EXPECT_EQ(screen.bells(), 2u);
}

TEST(Dump, HasTwentyFiveLinesWithoutTrailingBlanksAndShowsControlBytes) {
  Screen screen;
  screen.moveTo(3, 2);
  screen.write("Hi   ");
  screen.moveTo(1, 4);
  // The length of 1 keeps only the 0x01; the carriage return after it is not written.
  screen.write(std::string("\x01\x0d", 1));
  screen.moveTo(2, 4);
  screen.write("\x1b\x7f\xb3\xff");
  // Row 1 is empty, row 2 keeps its leading blanks but not its trailing ones, and row 4 shows
  // control and high bytes as Unicode signs. The final 0xFF becomes a no-break space and is not
  // trimmed. The loop adds the 21 empty rows from 5 to 25.
  std::string expected = "\n  Hi\n\n\u263A\u2190\u2302\u2502\u00A0\n";
  for (int row = 5; row <= 25; ++row) expected += "\n";
  EXPECT_EQ(dumpText(screen), expected);
}

}  // namespace
}  // namespace console
