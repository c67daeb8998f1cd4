// The poll-and-log test in host mode, in a real terminal through tmux, on
// the default machine: real time, the built-in instrument on COM1.
#include <gtest/gtest.h>

#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "tests/e2e/e2e_fixture.h"

namespace {

const std::regex kStatusLine(R"(    The test has been running [0-9]+ seconds and logged ([0-9]+) entrys in the file\.)");
const std::regex kDataLine(R"(    The DISPLAY's DATA is  ([-+][0-9]+\.[0-9]{4}))");

std::vector<std::string> rowsOf(const std::string& pane) {
  std::vector<std::string> rows;
  std::istringstream lines(pane);
  for (std::string line; std::getline(lines, line);) rows.push_back(line);
  rows.resize(30);
  return rows;
}

// The count on row 17, or -1 while the test screen is not up.
long loggedShown(const std::string& pane) {
  std::smatch found;
  const std::string row = rowsOf(pane)[16];
  return std::regex_match(row, found, kStatusLine) ? std::stol(found[1]) : -1;
}

std::vector<std::string> logLines(const std::string& log) {
  std::vector<std::string> lines;
  for (std::size_t start = 0; start < log.size();) {
    const std::size_t end = log.find("\r\n", start);
    if (end == std::string::npos) {
      lines.push_back("unterminated: " + log.substr(start));
      break;
    }
    lines.push_back(log.substr(start, end - start));
    start = end + 2;
  }
  return lines;
}

class PollTestInTerminal : public ::testing::Test {
 protected:
  PollTestInTerminal() : tmux_(100, 30) {}

  void start(const std::string& launch = "") {
    tmux_.type("cd " + e2e::Tmux::quote(files_.path().string()) + " && stty -g > before && " + launch +
               "env K450_MACHINE=mode=host " + e2e::binaryPath() + "; echo $? > status; stty -g > after");
    ASSERT_TRUE(tmux_.waitForText("Baudrate is   19200")) << tmux_.capture();
    tmux_.sendKeys("Enter");
  }
  // Waits until row 17 counts at least `count` logged replies.
  void waitForLogged(long count) {
    ASSERT_TRUE(tmux_.waitFor([&](const std::string& pane) { return loggedShown(pane) >= count; }))
        << tmux_.capture();
  }
  void expectTerminalAsItWas() {
    ASSERT_TRUE(e2e::waitForFile(files_ / "after")) << tmux_.capture();
    EXPECT_EQ(e2e::readFile(files_ / "after"), e2e::readFile(files_ / "before"));
    EXPECT_EQ(tmux_.query("#{alternate_on} #{cursor_flag}"), "0 1\n");
  }
  // The last screen stays: its reading is the log's last line, and the
  // count on it is the number of lines before that one.
  void expectLogMatchesTheLastScreen() {
    const auto rows = rowsOf(tmux_.capture());
    std::smatch data;
    ASSERT_TRUE(std::regex_match(rows[4], data, kDataLine)) << rows[4];
    const long logged = loggedShown(tmux_.capture());
    const auto lines = logLines(e2e::readFile(files_ / "RDGLOG.TXT"));
    ASSERT_EQ(static_cast<long>(lines.size()), logged + 1);
    EXPECT_EQ(lines.back(), data[1].str());
    for (const auto& line : lines) EXPECT_TRUE(std::regex_match(line, std::regex(R"([-+][0-9]+\.[0-9]{4})"))) << line;
  }

  e2e::TempDir files_;
  e2e::Tmux tmux_;
};

TEST_F(PollTestInTerminal, ReadingsComeWithARisingCountUntilEscape) {
  start();
  waitForLogged(3);
  const long first = loggedShown(tmux_.capture());
  std::smatch data;
  const std::string row5 = rowsOf(tmux_.capture())[4];
  EXPECT_TRUE(std::regex_match(row5, data, kDataLine)) << row5;
  // Ctrl-C is a key like any other here; the test goes on.
  tmux_.sendKeys("C-c");
  waitForLogged(first + 5);
  tmux_.sendKeys("Escape");
  ASSERT_TRUE(e2e::waitForFile(files_ / "status")) << tmux_.capture();
  EXPECT_EQ(e2e::readFile(files_ / "status"), "0\n");
  expectTerminalAsItWas();
  expectLogMatchesTheLastScreen();
}

TEST_F(PollTestInTerminal, TerminateSignalReleasesEverythingAndKeepsTheLog) {
  start("sh -c 'echo $$ > pid; exec \"$0\" \"$@\"' ");
  waitForLogged(3);
  ASSERT_TRUE(e2e::waitForFile(files_ / "pid"));
  const std::string kill = "kill -TERM " + e2e::readFile(files_ / "pid");
  ASSERT_EQ(std::system(kill.c_str()), 0);
  ASSERT_TRUE(e2e::waitForFile(files_ / "status")) << tmux_.capture();
  EXPECT_EQ(e2e::readFile(files_ / "status"), "143\n");
  expectTerminalAsItWas();
  expectLogMatchesTheLastScreen();
}

}  // namespace
