// The real program in a real terminal: tmux gives it a pty, the test types
// keys and reads the pane.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "tests/e2e/e2e_fixture.h"

namespace {

class InTerminal : public ::testing::Test {
 protected:
  InTerminal() : tmux_(100, 30) {}

  // Runs k450demo from the pane's shell, noting the terminal's modes before
  // and after and the exit status; `launch` may wrap the program.
  void start(const std::string& launch = "") {
    const std::string dir = files_.path().string();
    tmux_.type("cd " + e2e::Tmux::quote(dir) + " && stty -g > before && " + launch +
               "env K450_MACHINE=mode=host " + e2e::binaryPath() + "; echo $? > status; stty -g > after");
    ASSERT_TRUE(tmux_.waitForText("Baudrate is   19200")) << tmux_.capture();
  }
  void expectTerminalAsItWas() {
    ASSERT_TRUE(e2e::waitForFile(files_ / "after")) << tmux_.capture();
    EXPECT_EQ(e2e::readFile(files_ / "after"), e2e::readFile(files_ / "before"));
    EXPECT_EQ(tmux_.query("#{alternate_on} #{cursor_flag}"), "0 1\n");
  }

  e2e::TempDir files_;
  e2e::Tmux tmux_;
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

TEST_F(InTerminal, ASmallTerminalGetsANoticeAndTheMenuComesBackWhenEnlarged) {
  start();
  tmux_.resize(60, 20);
  EXPECT_TRUE(tmux_.waitForText("needs a terminal of at least 80x25")) << tmux_.capture();
  tmux_.resize(100, 30);
  EXPECT_TRUE(tmux_.waitForText("Baudrate is   19200")) << tmux_.capture();
  tmux_.sendKeys("Escape");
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

}  // namespace
