// The whole program in simulation mode: key script in, screen dump, log
// file bytes and exit status out.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "tests/e2e/program_run.h"

namespace {

using e2e::at;

// Rows are compared as regular expressions, so that a seconds count that
// depends on the calendar clock's seeded phase can be given as a range.
std::string lit(const std::string& text) {
  // Each regex metacharacter gets a backslash in front, since $& in the replacement stands for the
  // matched character: "file." becomes "file\.". Left bare, that dot would accept any character
  // and the row check would be weaker than it looks.
  static const std::regex special(R"([.^$|()\[\]{}*+?\\])");
  return std::regex_replace(text, special, R"(\$&)");
}

// These constants are built at start-up in order of definition, and the scenario table copies
// them, so they have to stay above it.
const std::string kTitle = lit(at(19, "VELMOR TECHNOLOGIES K450 RS232 DEMO PROGRAM"));
const std::string kEscapeLine = lit(at(20, "PRESS THE ESCAPE KEY TO EXIT"));
const std::string kAnyKeyLine = lit(at(30, "PRESS ANY KEY TO EXIT"));

// The pattern has to match the whole row, so digits left over from a longer reading fail: after
// 123456, a shown 12 must not leave 3456 behind it.
std::string dataRow(const std::string& shown) { return lit(at(5, "The DISPLAY's DATA is  " + shown)); }
// secondsPattern goes in as a regular expression while the text around it is escaped:
// statusRow("[01]", 1) accepts 0 or 1 seconds, but just the count 1.
std::string statusRow(const std::string& secondsPattern, unsigned logged) {
  return lit(at(5, "The test has been running ")) + secondsPattern +
         lit(" seconds and logged " + std::to_string(logged) + " entrys in the file.");
}
std::string errorRow(int column, const std::string& text) { return lit(at(column, text)); }
std::string secondsRow(const std::string& pattern) { return lit("Seconds of Operation  ") + pattern; }

// The instrument starts over after the last reply, so five cycles log 123456, 12, 123456, 12,
// 123456.
constexpr char kReplies[] = "123456\n12\n";
// No key follows ENTER, so a scenario with this script runs until its limit and ends with status
// 124.
constexpr char kStartTest[] = "at 0.1 ENTER\n";
// The count on row 17 leaves out the reply on screen, so ESC comes when one line is logged.
// Without a pause one more cycle runs, which leaves two log lines and the count 1.
constexpr char kEscOnFirstScreen[] = "at 0.1 ENTER\non 17 \"logged 0 entrys\" ESC\n";
constexpr char kKeyOnErrorScreen[] = "at 0.1 ENTER\non 24 \"PRESS ANY KEY\" x\n";

// Designated initializers name just the members a scenario needs, and they must follow the order
// of declaration here; moving a member can break the entries that use it.
struct Scenario {
  const char* name = "";
  int port = 1;                 // the COM port cabled to the instrument
  std::string replies = {};     // the instrument's replies file; empty: its own readings
  std::string instrument = {};  // com1's instrument options besides replies=
  std::string machine = {};     // further description items
  std::vector<std::string> args = {};
  std::string keys = {};
  std::function<void(const e2e::Sandbox&)> setUp = {};
  int status = 0;
  std::map<int, std::string> rows = {};  // row number to pattern; other rows unchecked
  std::optional<std::string> log = {};   // the log's bytes; nullopt: no log file at all
  // False where setUp puts a directory or a link to a device in place of RDGLOG.TXT.
  bool checkLog = true;
  std::size_t logLines = 0;  // instead of `log`: how many CR LF lines it holds
  std::string priorLog = {};
  std::vector<std::string> traced = {};  // lines the trace must hold
};

// GoogleTest finds this by argument-dependent lookup and names the scenario in failure messages
// instead of dumping the bytes of the struct.
void PrintTo(const Scenario& scenario, std::ostream* out) { *out << scenario.name; }

class PollTestScenario : public ::testing::TestWithParam<Scenario> {};

TEST_P(PollTestScenario, ScreenLogAndStatus) {
  const Scenario& s = GetParam();
  e2e::Sandbox sandbox;
  std::string cable = "com" + std::to_string(s.port) + "=instrument";
  std::vector<std::string> options;
  if (!s.replies.empty()) options.push_back("replies=" + sandbox.give("replies.txt", s.replies));
  if (!s.instrument.empty()) options.push_back(s.instrument);
  // A colon goes before the first option and commas between the rest: port 2 with replies and a
  // baud option gives com2=instrument:replies=PATH,baud=9600, and no options leave
  // com2=instrument.
  for (std::size_t i = 0; i < options.size(); ++i) cable += (i == 0 ? ":" : ",") + options[i];
  if (!s.priorLog.empty()) e2e::writeFile(sandbox.path("RDGLOG.TXT"), s.priorLog);
  if (s.setUp) s.setUp(sandbox);

  e2e::ProgramOptions program;
  // The scenario's items come after the default limit so that its own limit wins: the run to 68500
  // seconds would otherwise stop at 4000.
  program.machine = "seed=7 limit=4000 " + s.machine + " " + cable;
  program.keys = s.keys;
  program.args = s.args;
  program.trace = !s.traced.empty();
  const e2e::ProgramRun run = e2e::runProgram(sandbox, program);

  EXPECT_EQ(run.status, s.status) << run.errors;
  // An empty pattern matches just an empty row, which is how a cleared screen is checked.
  for (const auto& [row, pattern] : s.rows) {
    EXPECT_TRUE(std::regex_match(run.row(row), std::regex(pattern)))
        << "row " << row << ": \"" << run.row(row) << "\"\n wanted: " << pattern;
  }
  if (s.logLines != 0) {
    ASSERT_TRUE(run.log.has_value());
    std::size_t lines = 0;
    for (std::size_t at = run.log->find("\r\n"); at != std::string::npos; at = run.log->find("\r\n", at + 2)) ++lines;
    EXPECT_EQ(lines, s.logLines);
    // The count alone would miss a partial line after the last CR LF.
    EXPECT_EQ(run.log->substr(run.log->size() - 2), "\r\n");
  } else if (s.checkLog) {
    // A missing file and an empty one differ: a failed port open leaves no log, while a reply
    // time-out on the first request leaves a log of zero bytes.
    EXPECT_EQ(run.log.has_value(), s.log.has_value());
    if (run.log && s.log) {
      EXPECT_EQ(*run.log, s.priorLog + *s.log);
    }
  }
  // Each line is searched for on its own, so the order of the trace lines is not checked. Where an
  // entry ends in a line feed, the traced line must end there too.
  for (const auto& line : s.traced) {
    EXPECT_NE(run.trace.find(line), std::string::npos) << "trace lacks: " << line;
  }
}

// 26 small letters and 24 capitals. The screen shows all 50, while the log keeps 49 bytes, up to
// W, which tells the two limits apart.
const std::string kFifty = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWX";  // 50

// Limits, pauses and counts in an entry depend on one another. In RunPast65535Seconds, pauses of
// 3600 s put reply 20 at about 19 * 3600 = 68400 s; the limit of 68500 stops the run before the
// next at 72000, so the screen counts 19 and the log holds 20 lines. In MoreThan65535Replies, ESC
// at the count 65536 lets one more cycle run, giving 65537 on screen and 65538 lines. For COM2,
// four presses of B go from 19200 to 9600, and the divisor is 115200 / 9600 = 12, written as low
// byte 0x0c and high byte 0x00.
const Scenario kScenarios[] = {
    {.name = "FirstCycleShowsCountZeroAndLogsTheFirstLine",
     .replies = kReplies,
     .machine = "limit=20",
     .args = {"60"},
     .keys = kStartTest,
     .status = 124,
     .rows = {{2, kTitle}, {5, dataRow("123456")}, {17, statusRow("0", 0)}, {24, kEscapeLine}},
     .log = "123456\r\n"},
    {.name = "EscapeWithoutPauseRunsTheNextCycleFullyAndLeavesItsScreen",
     .replies = kReplies,
     .keys = kEscOnFirstScreen,
     .status = 0,
     .rows = {{2, kTitle}, {5, dataRow("12")}, {6, ""}, {17, statusRow("[01]", 1)}, {24, kEscapeLine}},
     .log = "123456\r\n12\r\n"},
    {.name = "KeyDuringAPauseEndsAtOnceWithAClearedScreen",
     .replies = kReplies,
     .args = {"2"},
     .keys = "at 0.1 ENTER\non 17 \"logged 1 entrys\" SPACE\n",
     .status = 0,
     .rows = {{2, ""}, {5, ""}, {17, ""}, {24, ""}},
     .log = "123456\r\n12\r\n"},
    {.name = "EscapeTypedWithEnterEndsAfterTheFirstCycleAndItsPause",
     .replies = kReplies,
     .args = {"1"},
     .keys = "at 0.1 ENTER ESC\n",
     .status = 0,
     .rows = {{5, dataRow("123456")}, {17, statusRow("0", 0)}},
     .log = "123456\r\n"},
    {.name = "HugePauseStillPausesUntilAKey",
     .replies = kReplies,
     .args = {"1e12"},
     .keys = "at 0.1 ENTER\non 17 \"logged 0 entrys\" SPACE\n",
     .status = 0,
     .rows = {{5, ""}, {17, ""}},
     .log = "123456\r\n"},
    {.name = "CtrlCOnTheKeyboardIsAKeyLikeAnyOther",
     .replies = kReplies,
     .keys = "at 0.1 ENTER\non 17 \"logged 1 entrys\" 0x03\non 17 \"logged 3 entrys\" ESC\n",
     .status = 0,
     .rows = {{17, statusRow("[01]", 4)}},
     .log = "123456\r\n12\r\n123456\r\n12\r\n123456\r\n"},
    {.name = "SilentInstrumentEndsInTheReplyTimeOut",
     .instrument = "silent",
     .keys = kKeyOnErrorScreen,
     .status = 0,
     .rows = {{5, ""},
              {10, errorRow(23, "ERROR: waiting for unit to reply.")},
              {12, secondsRow("0")},
              {24, kAnyKeyLine}},
     .log = ""},
    {.name = "CtsHeldOffEndsInTheTransmitTimeOut",
     .instrument = "cts-off",
     .keys = kKeyOnErrorScreen,
     .status = 0,
     .rows = {{10, errorRow(20, "ERROR: Transimtting from buffer to unit.")},
              {12, secondsRow("0")},
              {24, kAnyKeyLine}},
     .log = ""},
    {.name = "WrongMenuBaudEndsInTheReplyTimeOut",
     .instrument = "baud=9600",
     .keys = kKeyOnErrorScreen,
     .status = 0,
     .rows = {{10, errorRow(23, "ERROR: waiting for unit to reply.")}, {12, secondsRow("0")}},
     .log = ""},
    {.name = "InstrumentThatStopsShowsTheDurationAtTheLastReply",
     .replies = kReplies,
     .instrument = "quit-after=3",
     .keys = kKeyOnErrorScreen,
     .status = 0,
     .rows = {{10, errorRow(23, "ERROR: waiting for unit to reply.")}, {12, secondsRow("[01]")}},
     .log = "123456\r\n12\r\n123456\r\n"},
    {.name = "Com3WithoutUartShowsThePortOpenFailure",
     .keys = "at 0.1 C\nafter 0.1 C\nafter 0.1 ENTER\non 17 \"Press any key\" x\n",
     .status = 3,
     .rows = {{15, errorRow(5, "ERROR: unable to open serial port. Please check your cable connections")},
              {16, errorRow(3, "and confirm the instrument's Interface Baud rate matches the number at the")},
              {17, errorRow(18, "top of the screen. Press any key when ready.")},
              {24, ""}},
     .log = std::nullopt},
    {.name = "Com2At9600OpensWithDivisor12",
     .port = 2,
     .replies = kReplies,
     .instrument = "baud=9600",
     .machine = "com1=none",
     .keys = "at 0.1 B\nafter 0.1 B\nafter 0.1 B\nafter 0.1 B\nafter 0.1 C\nafter 0.1 ENTER\n"
             "on 17 \"logged 0 entrys\" ESC\n",
     .status = 0,
     .rows = {{5, dataRow("12")}},
     .log = "123456\r\n12\r\n",
     .traced = {" out 0x02fb 0x80\n", " out 0x02f8 0x0c\n", " out 0x02f9 0x00\n", " out 0x02fb 0x03\n",
                " out 0x0021 0xb4\n"}},
    {.name = "SecondRunAppendsToTheFirstRunsLines",
     .replies = kReplies,
     .keys = kEscOnFirstScreen,
     .status = 0,
     .log = "123456\r\n12\r\n",
     .priorLog = "+1.0000\r\n+2.0000\r\n"},
    {.name = "ReplyLongerThanTheBufferIsCutAndItsRestFlushed",
     .replies = kFifty + "0123456789012345678901234567890\nshort\n",
     .keys = kEscOnFirstScreen,
     .status = 0,
     .rows = {{5, dataRow("short")}, {6, ""}},
     .log = kFifty.substr(0, 49) + "\r\nshort\r\n"},
    {.name = "LongLineIsShownInItsFirstFiftyBytes",
     .replies = kFifty + "0123456789012345678901234567890\n",
     .machine = "limit=20",
     .args = {"60"},
     .keys = kStartTest,
     .status = 124,
     .rows = {{5, dataRow(kFifty)}, {6, ""}},
     .log = kFifty.substr(0, 49) + "\r\n"},
    {.name = "LineEndedByLfAloneIsLoggedWhole",
     .replies = kReplies,
     .instrument = "lf-only",
     .keys = kEscOnFirstScreen,
     .status = 0,
     .rows = {{5, dataRow("12")}, {6, ""}},
     .log = "123456\r\n12\r\n"},
    {.name = "ControlBytesAreShownAsGlyphsAndLogged",
     .replies = "A\\x01B\\x1bC\\x13D\\x7f\n",
     .machine = "limit=20",
     .args = {"60"},
     .keys = kStartTest,
     .status = 124,
     .rows = {{5, dataRow("A\u263AB\u2190C\u203CD\u2302")}},
     .log = "A\x01" "B\x1b" "C\x13" "D\x7f\r\n"},
    {.name = "NulEndsTheReplyOnScreenAndInTheLog",
     .replies = "AB\\0CD\n",
     .machine = "limit=20",
     .args = {"60"},
     .keys = kStartTest,
     .status = 124,
     .rows = {{5, dataRow("AB")}},
     .log = "AB\r\n"},
    {.name = "FloodFillsTheQueueDropsRtsAndTimesOut",
     .instrument = "flood",
     .keys = kKeyOnErrorScreen,
     .status = 0,
     .rows = {{10, errorRow(23, "ERROR: waiting for unit to reply.")}},
     .log = "",
     .traced = {" lines com1 dtr=1 rts=0 "}},
    {.name = "RunPast65535SecondsShowsTheWholeCount",
     .machine = "limit=68500",
     .args = {"3600"},
     .keys = kStartTest,
     .status = 124,
     .rows = {{17, statusRow("68[34][0-9][0-9]", 19)}},
     .logLines = 20},
    {.name = "ErrorScreenPast65535SecondsShowsTheWholeCount",
     .instrument = "quit-after=20",
     .machine = "limit=80000",
     .args = {"3600"},
     .keys = kKeyOnErrorScreen,
     .status = 0,
     .rows = {{10, errorRow(23, "ERROR: waiting for unit to reply.")}, {12, secondsRow("68[34][0-9][0-9]")}},
     .logLines = 20},
    {.name = "MoreThan65535RepliesShowTheWholeCount",
     .instrument = "turnaround=0",
     .keys = "at 0.1 ENTER\non 17 \"logged 65536 entrys\" ESC\n",
     .status = 0,
     .rows = {{17, statusRow("[0-9]+", 65537)}},
     .logLines = 65538},
    {.name = "LogThatCannotBeOpenedEndsThroughTheErrorScreen",
     .replies = kReplies,
     .keys = kKeyOnErrorScreen,
     .setUp = [](const e2e::Sandbox& box) { std::filesystem::create_directory(box.path("RDGLOG.TXT")); },
     .status = 0,
     .rows = {{5, ""}, {10, errorRow(20, "ERROR: opening RDGLOG.TXT: Is a directory")}, {12, secondsRow("0")}},
     .checkLog = false},
    {.name = "LogOnAFullDeviceEndsThroughTheErrorScreen",
     .replies = kReplies,
     .keys = kKeyOnErrorScreen,
     .setUp = [](const e2e::Sandbox& box) { std::filesystem::create_symlink("/dev/full", box.path("RDGLOG.TXT")); },
     .status = 0,
     .rows = {{10, errorRow(15, "ERROR: writing RDGLOG.TXT: No space left on device")}, {12, secondsRow("0")}},
     .checkLog = false},
};

// Each scenario's name becomes part of the test's name, so it must be unique and made of letters
// and digits.
INSTANTIATE_TEST_SUITE_P(Sim, PollTestScenario, ::testing::ValuesIn(kScenarios),
                         [](const auto& param) { return std::string(param.param.name); });

}  // namespace

namespace {

// Random bytes, NUL, XON, XOFF and 0xFF among them, and lines too long for
// the buffer: every log line is whole, holds no line end of its own and fits
// DISPLAY_DATA2 (the ASan build checks that nothing overruns).
TEST(PollTestHostileReplies, LogLinesStayWithinTheirBuffer) {
  for (const char* fault : {"garbage", "long"}) {
    SCOPED_TRACE(fault);
    e2e::Sandbox sandbox;
    e2e::ProgramOptions options;
    options.machine = std::string("seed=11 com1=instrument:") + fault;
    options.keys = "at 0.1 ENTER\non 17 \"logged 40 entrys\" ESC\n";
    const auto run = e2e::runProgram(sandbox, options);
    ASSERT_EQ(run.status, 0) << run.errors;
    ASSERT_TRUE(run.log.has_value());
    std::size_t lines = 0;
    for (std::size_t start = 0; start < run.log->size(); ++lines) {
      const std::size_t end = run.log->find("\r\n", start);
      // Stops the test here, as going on with npos would wrap `start` to 1 and walk the log again.
      ASSERT_NE(end, std::string::npos);
      const std::string line = run.log->substr(start, end - start);
      EXPECT_LE(line.size(), 49u);
      // The explicit length of 3 keeps the NUL in the set; without it the string would end at the
      // NUL and such bytes would go unnoticed.
      EXPECT_EQ(line.find_first_of(std::string("\r\n\0", 3)), std::string::npos);
      start = end + 2;
    }
    // At the count 40 the log holds 41 lines, and the cycle after ESC adds one more.
    EXPECT_EQ(lines, 42u);
  }
}

}  // namespace

namespace {

TEST(PollTestLog, TwoRunsLeaveBothRunsLinesOlderFirst) {
  e2e::Sandbox sandbox;
  std::string expected;
  for (const std::string replies : {"first\n", "second\n"}) {
    e2e::ProgramOptions options;
    options.machine = "seed=5 com1=instrument:replies=" + sandbox.give("replies.txt", replies);
    options.keys = "at 0.1 ENTER\non 17 \"logged 0 entrys\" ESC\n";
    const auto run = e2e::runProgram(sandbox, options);
    ASSERT_EQ(run.status, 0) << run.errors;
    const std::string line = replies.substr(0, replies.size() - 1) + "\r\n";
    // Each run logs its single reply twice, as ESC at the count 0 still lets a second cycle run.
    // After both runs the log is first, first, second, second, each with CR LF.
    expected += line + line;
    // A missing log compares unequal too, as an empty optional equals no string.
    EXPECT_EQ(run.log, expected);
  }
}

}  // namespace
