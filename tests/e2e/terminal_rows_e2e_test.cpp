// Which of the 25 rows a terminal shows, seen in a real terminal (tmux)
// through the real renderer.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "tests/e2e/e2e_fixture.h"

namespace {

struct RowsCase {
  const char* name;
  int rows;          // the terminal's
  bool lastRowUsed;  // row 25 written
  const char* top;   // the pane's first and last lines
  const char* bottom;
};

class TerminalRows : public ::testing::TestWithParam<RowsCase> {};

// Splits a capture into lines and cuts trailing blanks. A blank line gives npos, and npos + 1 is
// 0, so it stays in the result as an empty string and the line count still equals the pane's
// height.
std::vector<std::string> lines(const std::string& pane) {
  std::vector<std::string> result;
  std::istringstream in(pane);
  for (std::string line; std::getline(in, line);) result.push_back(line.substr(0, line.find_last_not_of(' ') + 1));
  return result;
}

TEST_P(TerminalRows, ShowTheTopOrTheBottomOfTheScreen) {
  const RowsCase& c = GetParam();
  e2e::Tmux tmux(80, c.rows);
  // exec puts the program in the shell's place, so the keys sent below reach it and no prompt
  // follows it.
  tmux.type(std::string("exec ") + K450_SHOW_SCREEN_PATH);
  // Row 3 shows in both views, so this wait holds whichever end is cut; it also keeps "w" from
  // being sent before the first draw.
  ASSERT_TRUE(tmux.waitForText("row 3")) << tmux.capture();
  if (c.lastRowUsed) {
    tmux.sendKeys("w");
    ASSERT_TRUE(tmux.waitForText("row 25")) << tmux.capture();
  }
  const auto shown = [&] {
    const auto pane = lines(tmux.capture());
    // The size is compared first, so front() and back() are not reached on an empty capture.
    return pane.size() == static_cast<std::size_t>(c.rows) && pane.front() == c.top && pane.back() == c.bottom;
  };
  EXPECT_TRUE(tmux.waitFor([&](const std::string&) { return shown(); })) << tmux.capture();
  if (c.lastRowUsed) {
    // Emptied again, the top comes back.
    tmux.sendKeys("e");
    EXPECT_TRUE(tmux.waitFor([&](const std::string& pane) { return lines(pane).front() == "row 1"; }))
        << tmux.capture();
  }
  tmux.sendKeys("q");
}

// With 24 lines for 25 rows one row must give way: row 25 while it is empty, row 1 once "w" has
// filled it, so the pane then runs from row 2 to row 25.
INSTANTIATE_TEST_SUITE_P(
    Cases, TerminalRows,
    ::testing::Values(RowsCase{"TwentyFiveRowsShowAll", 25, true, "row 1", "row 25"},
                      RowsCase{"TwentyFourRowsShowTheTop", 24, false, "row 1", "row 24"},
                      RowsCase{"TwentyFourRowsShowTheBottomWhileRow25HoldsText", 24, true, "row 2", "row 25"}),
    [](const auto& testCase) { return std::string(testCase.param.name); });

}  // namespace
