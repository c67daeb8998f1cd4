/*
 * Checks the random scenarios that drive the campaign: one seed fixes the machine, the keys, the
 * replies and the faults of a run. Scenarios are compared through the texts they produce for the
 * simulator, and the menu model tells what their keys lead to. A survey over many seeds guards
 * against a kind of run silently dropping out of the draw.
 */
#include "tools/k450campaign/scenario.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>

#include "tools/k450campaign/models.h"

namespace campaign {
namespace {

TEST(Scenario, IsTheSameForTheSameSeed) {
  for (std::uint64_t seed : {1u, 2u, 977u}) {
    const Scenario a = drawScenario(seed);
    const Scenario b = drawScenario(seed);
    EXPECT_EQ(a.machineDescription("D"), b.machineDescription("D"));
    EXPECT_EQ(a.keyScript(), b.keyScript());
    EXPECT_EQ(a.repliesFile(), b.repliesFile());
    EXPECT_EQ(a.pauseArgument, b.pauseArgument);
  }
  EXPECT_NE(drawScenario(1).describe(), drawScenario(2).describe());
}

// Over many seeds every kind of run the campaign means to cover is drawn.
TEST(Scenario, CoversTheCasesItIsFor) {
  std::map<std::string, int> seen;
  for (std::uint64_t seed = 1; seed <= 2000; ++seed) {
    const Scenario s = drawScenario(seed);
    const MenuOutcome menu = menuOutcome(s.keys);
    seen[menu.quits ? "quit on menu" : "test started"]++;
    // The port and baud rate matter only if the test starts, so a scenario that stays on the menu
    // is not counted as a mismatch.
    if (menu.starts && menu.com != s.instrumentCom) seen["other port"]++;
    if (menu.starts && menu.baud != s.instrumentBaud) seen["other baud"]++;
    if (s.turnaroundMs > 5000) seen["slow turnaround"]++;
    if (s.pauseArgument) seen["pause"]++;
    if (!s.priorLog.empty()) seen["earlier log"]++;
    if (s.scriptRunsOut) seen["script runs out"]++;
    // Faults are counted by the name before '='; without one, find gives npos and substr keeps the
    // whole text.
    for (const std::string& fault : s.faults) seen[fault.substr(0, fault.find('='))]++;
    for (const std::string& reply : s.replies) {
      if (reply.size() > 50) seen["long reply"]++;
      if (reply.find('\0') != std::string::npos) seen["NUL"]++;
      if (reply.find('\n') != std::string::npos) seen["early LF"]++;
    }
    for (const std::string& uart : s.uart) {
      if (!uart.empty()) seen["uart " + uart]++;
    }
    EXPECT_GT(s.limitSeconds, 0) << seed;
  }
  for (const char* wanted : {"quit on menu", "test started", "other port", "other baud", "slow turnaround",
                             "pause", "earlier log", "script runs out", "silent", "cts-off", "lf-only", "long", "flood", "garbage",
                             "drop", "quit-after", "busy", "long reply", "NUL", "early LF", "uart 8250", "uart 16450",
                             "uart 16550", "uart 16550a", "uart 16750", "uart tl16c750"}) {
    // A kind that was never drawn has no entry, and operator[] then yields 0, which fails here
    // under its name.
    EXPECT_GT(seen[wanted], 0) << wanted;
  }
}

TEST(Scenario, WritesRepliesWithEscapesOnly) {
  Scenario s;
  s.replies = {std::string("a\\b\r\n\0\xff", 7), ""};
  // Each reply takes one line, so CR and LF inside it must be escaped, and the empty second reply
  // is an empty line.
  EXPECT_EQ(s.repliesFile(), "a\\\\b\\x0d\\x0a\\x00\\xff\n\n");
}

TEST(Scenario, CablesTheInstrumentWithItsJournal) {
  Scenario s = drawScenario(5);
  const std::string description = s.machineDescription("/tmp/run");
  const std::string com = "com" + std::to_string(s.instrumentCom) + "=instrument:";
  EXPECT_NE(description.find(com), std::string::npos) << description;
  EXPECT_NE(description.find("journal=/tmp/run/journal.txt"), std::string::npos) << description;
  // The blank after the 5 keeps a seed such as 50 from matching.
  EXPECT_NE(description.find("mode=sim seed=5 "), std::string::npos) << description;
}

TEST(DosBytes, GivesTheKeysDosForm) {
  EXPECT_EQ(dosBytes("ENTER"), "\r");
  // Function keys give a NUL and a second byte, hence the explicit length. For F8 that byte is
  // 0x42, the letter B, which is why the menu takes it as a baud step.
  EXPECT_EQ(dosBytes("F8"), std::string("\0\x42", 2));
  EXPECT_EQ(dosBytes("F12"), std::string("\0\x86", 2));
  EXPECT_EQ(dosBytes("0x1b"), "\x1b");
  EXPECT_EQ(dosBytes("q"), "q");
}

}  // namespace
}  // namespace campaign
