// The real program in a real terminal: tmux gives it a pty, the test types
// keys and reads the pane.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include <sstream>
#include <string>
#include <vector>

#include "tests/e2e/e2e_fixture.h"

namespace {

class InTerminal : public ::testing::Test {
 protected:
  InTerminal(int columns = 100, int rows = 30) : tmux_(columns, rows) {}

  // Runs k450demo from the pane's shell, noting the terminal's modes before
  // and after and the exit status; `launch` may wrap the program.
  void start(const std::string& launch = "", const std::string& shown = "Baudrate is   19200") {
    const std::string dir = files_.path().string();
    tmux_.type("cd " + e2e::Tmux::quote(dir) + " && stty -g > before && " + launch +
               "env K450_MACHINE=mode=host " + e2e::binaryPath() + "; echo $? > status; stty -g > after");
    ASSERT_TRUE(tmux_.waitForText(shown)) << tmux_.capture();
  }
  void expectTerminalAsItWas() {
    ASSERT_TRUE(e2e::waitForFile(files_ / "after")) << tmux_.capture();
    EXPECT_EQ(e2e::readFile(files_ / "after"), e2e::readFile(files_ / "before"));
    EXPECT_EQ(tmux_.query("#{alternate_on} #{cursor_flag}"), "0 1\n");
  }
  void expectStatus(const std::string& status) {
    ASSERT_TRUE(e2e::waitForFile(files_ / "status")) << tmux_.capture();
    EXPECT_EQ(e2e::readFile(files_ / "status"), status + "\n");
  }
  // The pane's lines, trailing blanks and empty lines at the end removed.
  std::vector<std::string> paneLines() {
    std::vector<std::string> lines;
    std::istringstream pane(tmux_.capture());
    for (std::string line; std::getline(pane, line);) {
      line.erase(line.find_last_not_of(' ') + 1);
      lines.push_back(line);
    }
    while (!lines.empty() && lines.back().empty()) lines.pop_back();
    return lines;
  }

  e2e::TempDir files_;
  e2e::Tmux tmux_;
};

// The size most terminal emulators, ssh and tmux sessions open with.
class In80x24 : public InTerminal {
 protected:
  In80x24() : InTerminal(80, 24) {}
};

class In60x20 : public InTerminal {
 protected:
  In60x20() : InTerminal(60, 20) {}
};

TEST_F(InTerminal, StepsBaudAndPortAndQuitsWithEscape) {
  start();
  const std::string pane = tmux_.capture();
  EXPECT_THAT(pane, ::testing::HasSubstr(std::string(18, ' ') + "VELMOR TECHNOLOGIES K450 RS232 DEMO PROGRAM"));
  tmux_.sendKeys("b");
  EXPECT_TRUE(tmux_.waitForText("Baudrate is   1200")) << tmux_.capture();
  tmux_.sendKeys("F8");
  EXPECT_TRUE(tmux_.waitForText("Baudrate is   2400")) << tmux_.capture();
  tmux_.sendKeys("c");
  EXPECT_TRUE(tmux_.waitForText("Com port is   2")) << tmux_.capture();
  // Ctrl-C is a key like any other (3, which the menu ignores), not a signal.
  tmux_.sendKeys("C-c C");
  EXPECT_TRUE(tmux_.waitForText("Com port is   3")) << tmux_.capture();
  tmux_.sendKeys("Escape");
  ASSERT_TRUE(e2e::waitForFile(files_ / "status")) << tmux_.capture();
  EXPECT_EQ(e2e::readFile(files_ / "status"), "0\n");
  expectTerminalAsItWas();
  // The cleared screen stays; the shell goes on below the program's 25 rows.
  const std::string after = tmux_.capture();
  EXPECT_THAT(after, ::testing::Not(::testing::HasSubstr("Baudrate")));
  EXPECT_GE(std::stoi(tmux_.query("#{cursor_y}")), 25);
}

// Keys typed at the menu and during a test never show: the menu's rows stay
// what the program drew, and the test screen holds none of them after the
// polls have taken them.
TEST_F(InTerminal, TypedKeysAreNeverEchoed) {
  start();
  const std::vector<std::string> menu = paneLines();
  tmux_.sendKeys("w x y z q 1 2 c");
  ASSERT_TRUE(tmux_.waitForText("Com port is   2")) << tmux_.capture();
  std::vector<std::string> expected = menu;
  const std::size_t port = expected[12].rfind('1');
  ASSERT_NE(port, std::string::npos);
  expected[12][port] = '2';
  EXPECT_EQ(paneLines(), expected) << tmux_.capture();
  // A step flushes the keyboard: one key at a time back to COM1.
  for (const char* next : {"3", "4", "1"}) {
    tmux_.sendKeys("c");
    ASSERT_TRUE(tmux_.waitForText(std::string("Com port is   ") + next)) << tmux_.capture();
  }
  tmux_.sendKeys("Enter");
  ASSERT_TRUE(tmux_.waitForText("entrys in the file")) << tmux_.capture();
  tmux_.sendKeys("w x y z");
  // One key a poll: five more lines logged, and all four have been taken.
  const auto logged = [](const std::string& pane) {
    const std::size_t at = pane.find(" and logged ");
    return at == std::string::npos ? -1 : std::stoi(pane.substr(at + 12));
  };
  const int before = logged(tmux_.capture());
  ASSERT_TRUE(tmux_.waitFor([&](const std::string& pane) { return logged(pane) >= before + 5; }))
      << tmux_.capture();
  EXPECT_THAT(tmux_.capture(), ::testing::Not(::testing::HasSubstr("wxyz")));
  EXPECT_THAT(tmux_.capture(), ::testing::Not(::testing::HasSubstr("xyz")));
  tmux_.sendKeys("Escape");
  expectStatus("0");
  expectTerminalAsItWas();
}

TEST_F(InTerminal, ASmallTerminalGetsANoticeAndTheMenuComesBackWhenEnlarged) {
  start();
  tmux_.resize(60, 20);
  EXPECT_TRUE(tmux_.waitForText("needs a terminal of at least 80x24")) << tmux_.capture();
  tmux_.resize(100, 30);
  EXPECT_TRUE(tmux_.waitForText("Baudrate is   19200")) << tmux_.capture();
  tmux_.sendKeys("Escape");
  expectTerminalAsItWas();
}

TEST_F(In80x24, ShowsTheMenuAndTheTestScreenRowForRow) {
  start();
  std::vector<std::string> rows = paneLines();
  ASSERT_EQ(rows.size(), 21u) << tmux_.capture();
  EXPECT_EQ(rows[2], std::string(18, ' ') + "VELMOR TECHNOLOGIES K450 RS232 DEMO PROGRAM");
  EXPECT_EQ(rows[20], std::string(16, ' ') + "Press ENTER to begin testing, Press ESC to Quit");
  tmux_.sendKeys("Enter");
  ASSERT_TRUE(tmux_.waitForText("entrys in the file")) << tmux_.capture();
  rows = paneLines();
  ASSERT_EQ(rows.size(), 24u) << tmux_.capture();
  EXPECT_EQ(rows[1], std::string(18, ' ') + "VELMOR TECHNOLOGIES K450 RS232 DEMO PROGRAM");
  EXPECT_THAT(rows[4], ::testing::StartsWith("    The DISPLAY's DATA is  "));
  EXPECT_EQ(rows[23], std::string(19, ' ') + "PRESS THE ESCAPE KEY TO EXIT");
  tmux_.sendKeys("Escape");
  expectStatus("0");
  expectTerminalAsItWas();
}

TEST_F(In60x20, TheNoticeWrapsToTheWidthAndAKeyStillReachesTheProgram) {
  start("", "this one is");
  const std::vector<std::string> rows = paneLines();
  std::string notice;
  for (const std::string& row : rows) {
    if (row.find("cd ") == 0 || row.empty()) continue;  // the command line typed into the pane
    EXPECT_LE(row.size(), 60u) << row;
    notice += (notice.empty() ? "" : " ") + row;
  }
  EXPECT_THAT(notice, ::testing::HasSubstr("k450demo needs a terminal of at least 80x24; this one is 60x20."))
      << tmux_.capture();
  tmux_.sendKeys("Escape");
  expectStatus("0");
  expectTerminalAsItWas();
}

TEST_F(In60x20, TheMenuComesUpWhenTheTerminalIsEnlargedTo80x24) {
  start("", "this one is");
  tmux_.resize(80, 24);
  EXPECT_TRUE(tmux_.waitForText("Baudrate is   19200")) << tmux_.capture();
  EXPECT_THAT(tmux_.capture(), ::testing::Not(::testing::HasSubstr("needs a terminal")));
  tmux_.sendKeys("Escape");
  expectStatus("0");
  expectTerminalAsItWas();
}

TEST_F(InTerminal, TerminateSignalRestoresTheTerminal) {
  start("sh -c 'echo $$ > pid; exec \"$0\" \"$@\"' ");
  ASSERT_TRUE(e2e::waitForFile(files_ / "pid"));
  const std::string kill = "kill -TERM " + e2e::readFile(files_ / "pid");
  ASSERT_EQ(std::system(kill.c_str()), 0);
  ASSERT_TRUE(e2e::waitForFile(files_ / "status")) << tmux_.capture();
  EXPECT_EQ(e2e::readFile(files_ / "status"), "143\n");
  expectTerminalAsItWas();
  // The menu stays visible, as the program left it.
  EXPECT_THAT(tmux_.capture(), ::testing::HasSubstr("Baudrate is   19200"));
}

// Refused at once, in a real terminal, saying why in lines that fit an
// 80-column terminal: what could only give a blank screen or a silent wait.
struct RefusalCase {
  const char* name;
  const char* command;  // run in the pane's shell; {} is the program
  const char* reason;
};

class RefusedInTerminal : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(RefusedInTerminal, WithStatusTwoAndAReasonThatFits) {
  const RefusalCase& c = GetParam();
  e2e::TempDir files;
  e2e::Tmux tmux(100, 30);
  std::string command = c.command;
  command.replace(command.find("{}"), 2, e2e::binaryPath());
  tmux.type("cd " + e2e::Tmux::quote(files.path().string()) + " && stty -g > before && K450_MACHINE=mode=host " +
            command + " 2> errors; echo $? > status; stty -g > after");
  ASSERT_TRUE(e2e::waitForFile(files / "after")) << tmux.capture();
  EXPECT_EQ(e2e::readFile(files / "status"), "2\n");
  const std::string errors = e2e::readFile(files / "errors");
  EXPECT_THAT(errors, ::testing::StartsWith("k450demo: "));
  // The reason as one text, whatever blanks the lines were folded at.
  std::string joined;
  std::istringstream lines(errors);
  for (std::string line; std::getline(lines, line);) {
    EXPECT_LE(line.size(), 79u) << line;
    joined += (joined.empty() ? "" : " ") + line.substr(line.find_first_not_of(' '));
  }
  EXPECT_THAT(joined, ::testing::HasSubstr(c.reason));
  EXPECT_EQ(e2e::readFile(files / "after"), e2e::readFile(files / "before"));
  EXPECT_FALSE(std::filesystem::exists(files / "RDGLOG.TXT"));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RefusedInTerminal,
    ::testing::Values(
        RefusalCase{"DumbTerminal", "TERM=dumb {}", "terminal type \"dumb\" cannot place the cursor"},
        RefusalCase{"UnknownTerminalType", "TERM=k450-nosuch {}", "terminal type \"k450-nosuch\" is not known"},
        RefusalCase{"NoTerminalType", "env -u TERM {}", "TERM is not set"},
        RefusalCase{"EmptyTerminalType", "TERM= {}", "TERM is empty"},
        RefusalCase{"InputNotATerminal", "{} < /dev/null",
                    "standard input is not a terminal and there is no key script: run it in a terminal, or give "
                    "it keys with K450_MACHINE=\"console=headless keys=FILE\""},
        RefusalCase{"OutputNotATerminal", "{} > shown", "standard output is not a terminal"}),
    [](const auto& testCase) { return std::string(testCase.param.name); });

// A headless console does not look at the terminal type at all.
TEST(HeadlessInTerminal, RunsWhateverTheTerminalType) {
  e2e::TempDir files;
  e2e::Tmux tmux(100, 30);
  e2e::writeFile(files / "keys.txt", "at 0.1 ESC\n");
  tmux.type("cd " + e2e::Tmux::quote(files.path().string()) +
            " && TERM=dumb K450_MACHINE=\"mode=sim console=headless keys=keys.txt\" " + e2e::binaryPath() +
            " 2> errors; echo $? > status");
  ASSERT_TRUE(e2e::waitForFile(files / "status")) << tmux.capture();
  EXPECT_EQ(e2e::readFile(files / "status"), "0\n");
  EXPECT_EQ(e2e::readFile(files / "errors"), "");
}

}  // namespace
