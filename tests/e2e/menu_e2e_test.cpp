// The settings menu of the real program, run headless in simulation mode
// with a key script; the screen dump is compared row and column exact.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "tests/e2e/e2e_fixture.h"

namespace {

constexpr const char* kSim = "mode=sim seed=5 console=headless";

std::vector<std::string> menuScreen(int baud, int port) {
  std::vector<std::string> rows(25);
  rows[2] = std::string(18, ' ') + "VELMOR TECHNOLOGIES K450 RS232 DEMO PROGRAM";
  rows[9] = std::string(17, ' ') + "Press B to change the Baud rate. Baudrate is   " + std::to_string(baud);
  rows[12] = std::string(14, ' ') + "Press C to change the Com port number. Com port is   " + std::to_string(port);
  rows[20] = std::string(16, ' ') + "Press ENTER to begin testing, Press ESC to Quit";
  return rows;
}

const std::vector<std::string> kBlankScreen(25);

struct MenuCase {
  const char* name;
  const char* keys;
  int baud;
  int port;
};

class MenuScenario : public ::testing::TestWithParam<MenuCase> {};

// Each script ends with the menu waiting: the run stops by the idle rule.
TEST_P(MenuScenario, ShowsTheSettings) {
  const MenuCase& c = GetParam();
  const e2e::Run run = e2e::runProgram(kSim, c.keys);
  EXPECT_EQ(run.status, 125) << run.errors;
  EXPECT_EQ(run.screen, menuScreen(c.baud, c.port));
  EXPECT_THAT(run.errors, ::testing::HasSubstr("60 s"));
  EXPECT_TRUE(run.filesLeft.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, MenuScenario,
    ::testing::Values(
        MenuCase{"AtStart", "", 19200, 1},
        MenuCase{"OneB", "at 0.1 B\n", 1200, 1},
        MenuCase{"TwoB", "at 0.1 B\nafter 0.1 B\n", 2400, 1},
        MenuCase{"ThreeB", "at 0.1 B\nafter 0.1 B\nafter 0.1 B\n", 4800, 1},
        MenuCase{"FourB", "at 0.1 B\nafter 0.1 B\nafter 0.1 B\nafter 0.1 B\n", 9600, 1},
        MenuCase{"FiveBBackTo19200", "at 0.1 B\nafter 0.1 B\nafter 0.1 B\nafter 0.1 B\nafter 0.1 B\n", 19200, 1},
        MenuCase{"OneC", "at 0.1 C\n", 19200, 2},
        MenuCase{"TwoC", "at 0.1 C\nafter 0.1 C\n", 19200, 3},
        MenuCase{"ThreeC", "at 0.1 C\nafter 0.1 C\nafter 0.1 C\n", 19200, 4},
        MenuCase{"FourCBackTo1", "at 0.1 C\nafter 0.1 C\nafter 0.1 C\nafter 0.1 C\n", 19200, 1},
        MenuCase{"LowerCase", "at 0.1 b\nafter 0.1 c\nafter 0.1 b\n", 2400, 2},
        MenuCase{"TypedAheadIsDiscarded", "at 0.1 b b b\nafter 0.1 c c\n", 1200, 2},
        MenuCase{"OtherKeysDoNothing", "at 0.1 x a 1 SPACE BKSP TAB 0x03 UP F1\n", 19200, 1},
        MenuCase{"F8SecondByteActsAsB", "at 0.1 F8\n", 1200, 1},
        MenuCase{"F9SecondByteActsAsC", "at 0.1 F9\n", 19200, 2},
        MenuCase{"WaitsForTheScreenText", "on 10 \"19200\" b\non 10 \"1200\" b\n", 2400, 1}),
    [](const auto& testCase) { return std::string(testCase.param.name); });

TEST(MenuEscape, EndsWithStatusZeroOnAClearedScreenCreatingNoFile) {
  for (const char* keys : {"at 0.2 ESC\n", "at 0.1 b c\nafter 1 ESC\n", "at 0.1 0x1b\n"}) {
    const e2e::Run run = e2e::runProgram(kSim, keys);
    EXPECT_EQ(run.status, 0) << keys << run.errors;
    EXPECT_EQ(run.screen, kBlankScreen) << keys;
    EXPECT_TRUE(run.filesLeft.empty()) << keys;
    EXPECT_EQ(run.errors, "") << keys;
  }
}

TEST(ExitStatus, MalformedDescriptionIsRefusedWithStatusTwoBeforeAnythingHappens) {
  for (const char* machine : {"mode=sim console=headless colour=blue", "mode=sim com1=serial",
                              "mode=sim seed=x", "mode=sim keys=/nonexistent/keys.txt", "mode=host limit=5",
                              "mode=sim com1=instrument:bogus"}) {
    const e2e::Run run = e2e::runProgram(machine, nullptr);
    EXPECT_EQ(run.status, 2) << machine;
    EXPECT_EQ(run.output, "") << machine;
    EXPECT_THAT(run.errors, ::testing::StartsWith("k450demo: ")) << machine;
    EXPECT_TRUE(run.filesLeft.empty()) << machine;
    // Each line of the reason fits an 80-column terminal.
    std::istringstream lines(run.errors);
    for (std::string line; std::getline(lines, line);) EXPECT_LE(line.size(), 79u) << line;
  }
  const e2e::Run bad = e2e::runProgram("mode=sim colour=blue", nullptr);
  EXPECT_THAT(e2e::unfolded(bad.errors), ::testing::HasSubstr("\"colour=blue\""));
  EXPECT_THAT(e2e::unfolded(bad.errors), ::testing::HasSubstr("accepted: mode, seed"));
  // A limit is virtual time: in real time it would be silently ignored.
  const e2e::Run limited = e2e::runProgram("console=headless limit=5", "at 0.1 ESC\n");
  EXPECT_EQ(limited.status, 2);
  EXPECT_THAT(e2e::unfolded(limited.errors),
              ::testing::HasSubstr("\"limit=5\": a limit counts virtual seconds, so it needs simulation mode"));
}

TEST(ExitStatus, BadKeyScriptIsRefusedNamingTheLine) {
  const e2e::Run run = e2e::runProgram(kSim, "at 0.1 b\nat 1 ENTRE\n");
  EXPECT_EQ(run.status, 2);
  EXPECT_THAT(run.errors, ::testing::HasSubstr("line 2"));
  EXPECT_TRUE(run.screen.empty());
}

// A file the description names is read with a cap: an endless one ends the
// run at once with status 2 and a line naming it and the cap.
TEST(ExitStatus, AnEndlessFileIsRefusedNamingItAndTheCap) {
  struct Case {
    const char* machine;
    const char* message;
  };
  const Case cases[] = {
      {"mode=sim console=headless keys=/dev/zero",
       "k450demo: keys=/dev/zero: line 1 is longer than the 16 MiB a line may hold\n"},
      {"mode=sim console=headless keys=/dev/null com1=instrument:replies=/dev/zero",
       "k450demo: replies=/dev/zero: line 1 is longer than the 16 MiB a line may hold\n"},
  };
  for (const Case& c : cases) {
    const e2e::Run run = e2e::runProgram(c.machine, nullptr);
    EXPECT_EQ(run.status, 2) << c.machine;
    EXPECT_EQ(run.errors, c.message) << c.machine;
  }
}

// A bad token of 4 MB is quoted by its first bytes and its length.
TEST(ExitStatus, ALongBadKeyIsQuotedShort) {
  const std::string name(4 << 20, 'K');
  const e2e::Run run = e2e::runProgram(kSim, "at 0.1 " + name + "\n");
  EXPECT_EQ(run.status, 2);
  EXPECT_THAT(e2e::unfolded(run.errors), ::testing::HasSubstr("unknown key \"KKKKKKKK"));
  EXPECT_THAT(e2e::unfolded(run.errors), ::testing::HasSubstr("...\" (4194304 bytes)"));
  EXPECT_LT(run.errors.size(), 600u) << run.errors.substr(0, 600);
}

// The port-open failure screen holds until a key: with none it is still up
// when the limit stops the run; a key ends the program with the open's
// status (3: no UART at COM3).
TEST(ExitStatus, PortOpenFailureWaitsForAKey) {
  struct Case {
    const char* name;
    const char* keyAfterTheScreen;
    int limit;
    int status;
  };
  const Case cases[] = {
      {"no key", "", 30, 124},
      {"a key later than the limit", "at 20 x\n", 15, 124},
      {"a key before the limit", "at 20 x\n", 30, 3},
  };
  for (const Case& c : cases) {
    const e2e::Run run = e2e::runProgram(std::string(kSim) + " limit=" + std::to_string(c.limit),
                                         std::string("at 0.1 C\nafter 0.1 C\nafter 0.1 ENTER\n") + c.keyAfterTheScreen);
    EXPECT_EQ(run.status, c.status) << c.name;
    if (c.status == 124) {
      ASSERT_EQ(run.screen.size(), 25u) << c.name;
      EXPECT_THAT(run.screen[16], ::testing::HasSubstr("Press any key when ready.")) << c.name;
    }
  }
}

TEST(ExitStatus, LimitStopsTheRunWithStatus124AndDumpsTheScreen) {
  const e2e::Run run = e2e::runProgram(std::string(kSim) + " limit=30", "at 0.1 b\n");
  EXPECT_EQ(run.status, 124);
  EXPECT_EQ(run.screen, menuScreen(1200, 1));
  EXPECT_THAT(run.errors, ::testing::HasSubstr("limit"));
}

TEST(ExitStatus, IdleRuleWaitsSixtySecondsAfterTheLastScriptedKey) {
  // A limit just below 60 s after the last key comes first; just above, it
  // does not.
  const e2e::Run early = e2e::runProgram(std::string(kSim) + " limit=69.9", "at 10 b\n");
  EXPECT_EQ(early.status, 124);
  const e2e::Run idle = e2e::runProgram(std::string(kSim) + " limit=70.1", "at 10 b\n");
  EXPECT_EQ(idle.status, 125);
  EXPECT_EQ(idle.screen, menuScreen(1200, 1));
}

TEST(ExitStatus, HostModeHeadlessRunFollowsTheScriptInRealTime) {
  const e2e::Run run = e2e::runProgram("mode=host console=headless", "at 0.2 c\nafter 0.2 ESC\n");
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.screen, kBlankScreen);
}

}  // namespace
