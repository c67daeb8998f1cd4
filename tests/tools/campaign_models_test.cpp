/*
 * Checks the campaign's models of the program under test, which work out from keys and timed line
 * traffic what the program may have done. One model follows the menu to a baud rate and port,
 * others cut and split log lines, and matchLog fits logged lines to the bytes that arrived and the
 * times requests left. The timeout models judge whether an error screen is borne out by the
 * traffic. All inputs are made up here in seconds, so no machine runs.
 */
#include "tools/k450campaign/models.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace campaign {
namespace {

// Gives the first byte the time `start` and each later one `step` more, so the third byte of
// "Y@\n" from 2.0 in steps of 0.001 is at 2.002.
std::vector<TimedByte> bytesAt(double start, double step, const std::string& text) {
  std::vector<TimedByte> bytes;
  for (char c : text) {
    bytes.push_back({start, static_cast<std::uint8_t>(c)});
    start += step;
  }
  return bytes;
}

// Keys in one group are typed together; separate groups are separate moments, which matters
// because the menu flushes what came with a step.
struct MenuCase {
  const char* name;
  std::vector<KeyGroup> keys;
  bool quits, starts;
  std::uint32_t baud;
  int com;
};

TEST(MenuOutcome, FollowsTheKeysAsTheMenuTakesThem) {
  // A step on the baud rate goes from 19200 to 1200 and returns after five. In the flush case the
  // second B and the ESC are dropped, leaving one baud step and one port step, so ENTER starts at
  // 1200 on port 2. After an ESC that is taken, a later ENTER no longer starts the test, but the
  // port chosen before it is still reported.
  const std::vector<MenuCase> cases = {
      {"nothing pressed", {}, false, false, 19200, 1},
      {"enter at once", {{1, {"ENTER"}}}, false, true, 19200, 1},
      {"b steps from 19200 to 1200", {{1, {"b"}}, {2, {"ENTER"}}}, false, true, 1200, 1},
      {"five steps come round", {{1, {"B"}}, {2, {"B"}}, {3, {"b"}}, {4, {"B"}}, {5, {"B"}}, {6, {"ENTER"}}},
       false, true, 19200, 1},
      {"F8 and F9 act as B and C by their second byte", {{1, {"F8"}}, {2, {"F9"}}, {3, {"ENTER"}}},
       false, true, 1200, 2},
      {"c wraps from 4 to 1", {{1, {"c"}}, {2, {"C"}}, {3, {"c"}}, {4, {"C"}}, {5, {"ENTER"}}}, false, true, 19200, 1},
      {"a key typed with a step is flushed", {{1, {"B", "B"}}, {2, {"C", "ESC"}}, {3, {"ENTER"}}},
       false, true, 1200, 2},
      {"other keys do nothing", {{1, {"x", "F1", "UP", "SPACE"}}, {2, {"ENTER"}}}, false, true, 19200, 1},
      {"escape quits", {{1, {"c"}}, {2, {"ESC"}}, {3, {"ENTER"}}}, true, false, 19200, 2},
  };
  for (const MenuCase& c : cases) {
    const MenuOutcome menu = menuOutcome(c.keys);
    EXPECT_EQ(menu.quits, c.quits) << c.name;
    EXPECT_EQ(menu.starts, c.starts) << c.name;
    EXPECT_EQ(menu.baud, c.baud) << c.name;
    EXPECT_EQ(menu.com, c.com) << c.name;
  }
}

TEST(LogLine, CutsAtTheFirstCrLfOrNul) {
  // A line holds at most 49 characters, so 50 come back as 49. The NUL case gives its length
  // explicitly, since a string built from the bare literal would end at the NUL.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"12.5 V\r\n", "12.5 V"},
      {"\r\n", ""},
      {"AB\rCD\n", "AB"},
      {"LF only\n", "LF only"},
      {std::string("NUL\0here\r\n", 11), "NUL"},
      {std::string(50, 'x'), std::string(49, 'x')},
      {std::string(49, 'x') + "\r\n", std::string(49, 'x')},
      {"\x11\x13\xff\r\n", "\x11\x13\xff"},
  };
  for (const auto& [read, line] : cases) EXPECT_EQ(logLine(read), line) << read;
}

// An empty log is a valid list of no lines, while a bare CR, a bare LF or an unfinished last line
// gives no result at all.
TEST(SplitLog, WantsCrLfAfterEveryLine) {
  EXPECT_EQ(splitLog(""), std::vector<std::string>{});
  EXPECT_EQ(splitLog("a\r\n\r\nb\r\n"), (std::vector<std::string>{"a", "", "b"}));
  EXPECT_FALSE(splitLog("a\r\nb"));
  EXPECT_FALSE(splitLog("a\nb\r\n"));
  EXPECT_FALSE(splitLog("a\rb\r\n"));
}

TEST(MatchLog, AcceptsTheRepliesInOrder) {
  auto arrived = bytesAt(1.0, 0.001, "one\r\n");
  const auto second = bytesAt(2.0, 0.001, "two\r\n");
  arrived.insert(arrived.end(), second.begin(), second.end());
  const LogMatch match = matchLog({"one", "two"}, arrived, {0.9, 1.9}, 0.5);
  ASSERT_TRUE(match.matched) << match.problem;
  ASSERT_EQ(match.lastLineEnds.size(), 1u);
  // The end of a line is the time of its LF, the fifth byte of "two\r\n": 2.0 plus four steps of
  // 0.001.
  EXPECT_DOUBLE_EQ(match.lastLineEnds[0], 2.004);
}

TEST(MatchLog, RefusesALostOrAlteredLine) {
  auto arrived = bytesAt(1.0, 0.001, "one\r\n");
  const auto second = bytesAt(2.0, 0.001, "two\r\n");
  arrived.insert(arrived.end(), second.begin(), second.end());
  // The request left at 0.9, before "one" began to arrive, so the flush cannot have removed "one"
  // and "two" cannot be the first line.
  EXPECT_FALSE(matchLog({"two"}, arrived, {0.9}, 0.5).matched);
  EXPECT_FALSE(matchLog({"one", "twx"}, arrived, {0.9, 1.9}, 0.5).matched);
  EXPECT_FALSE(matchLog({"one", "two", "two"}, arrived, {0.9, 1.9, 2.9}, 0.5).matched);
  EXPECT_FALSE(matchLog({"one", "two"}, arrived, {}, 0.5).matched) << "a line without a request";
}

// The rest of a reply cut by an early LF may still be arriving when the next
// cycle flushes: the next line may begin anywhere in that rest.
TEST(MatchLog, LetsTheFlushFallAnywhereBeforeTheRequest) {
  // The bytes run from A at 1.000 to the last LF at 1.008. By the request at 1.0045, C (1.003) and
  // D (1.004) have arrived, so the flush may have taken neither, C alone, or both; E at 1.005 must
  // survive.
  const auto arrived = bytesAt(1.0, 0.001, "AB\nCDEF\r\n");
  for (const char* line : {"CDEF", "DEF", "EF"}) {
    EXPECT_TRUE(matchLog({"AB", line}, arrived, {0.9, 1.0045}, 0.5).matched) << line;
  }
  for (const char* line : {"F", ""}) {
    EXPECT_FALSE(matchLog({"AB", line}, arrived, {0.9, 1.0045}, 0.5).matched)
        << line << ": E arrived after the request left, so after the flush";
  }
  // At 1.0025 C had not arrived yet, so no flush before this request could have removed it.
  EXPECT_FALSE(matchLog({"AB", "DEF"}, arrived, {0.9, 1.0025}, 0.5).matched);
}

// A reply with an early LF leaves its rest on the line; the next cycle may
// finish on it before its own request has left, and the program then end.
TEST(MatchLog, LetsOnlyTheLastCycleFinishBeforeItsRequestLeft) {
  // There is one request for two lines: "CD" is the rest of the first reply, read without a
  // request of its own. A third line has no bytes left to come from.
  const auto arrived = bytesAt(1.0, 0.001, "AB\nCD\r\n");
  EXPECT_TRUE(matchLog({"AB", "CD"}, arrived, {0.9}, 0.5).matched);
  EXPECT_FALSE(matchLog({"AB", "CD", "CD"}, arrived, {0.9}, 0.5).matched);
  EXPECT_FALSE(matchLog({"AB", "XY"}, arrived, {0.9}, 0.5).matched);
}

TEST(MatchLog, KeepsAtMostFortyNineCharactersOfAnUnendedRead) {
  const std::string longReply = std::string(60, 'x') + "\r\n";
  const auto arrived = bytesAt(1.0, 0.001, longReply);
  EXPECT_TRUE(matchLog({std::string(49, 'x')}, arrived, {0.9}, 0.5).matched);
  EXPECT_FALSE(matchLog({std::string(50, 'x')}, arrived, {0.9}, 0.5).matched);
}

TEST(TransmitTimeout, JustifiedOnlyWhenTheRequestStayedFiveSeconds) {
  const double ct = 10.0 / 19200;
  EXPECT_FALSE(unjustifiedTransmitTimeout({}, 1.0, ct)) << "nothing left at all";
  EXPECT_FALSE(unjustifiedTransmitTimeout(bytesAt(6.5, 0.001, "Y@\n"), 1.0, ct)) << "left late";
  EXPECT_FALSE(unjustifiedTransmitTimeout(bytesAt(2.0, 0.001, "Y@"), 1.0, ct)) << "its LF never left";
  EXPECT_TRUE(unjustifiedTransmitTimeout(bytesAt(2.0, 0.001, "Y@\n"), 1.0, ct));
}

// At 1200 baud with LF-only replies, the last logged line's LF arrives while
// the request of its own cycle is still on the wire; that request's
// characters end after the LF, yet the failed cycle is the one after it.
// (Times of a run that once failed the campaign.)
constexpr double kSlowCharacter = 10.0 / 1200;
const std::vector<TimedByte> kLineEnds = bytesAt(16.631471, kSlowCharacter, "\n\n");
// The second LF ends at about 16.639804 and the Y in flight at about 16.639841. That is 37
// microseconds later, far less than a character time, so the Y began before the LF ended.
constexpr double kLastLineEnd = 16.631471 + kSlowCharacter;
const std::vector<TimedByte> kInFlight = bytesAt(16.631508 + kSlowCharacter, kSlowCharacter, "Y@\n");

TEST(TransmitTimeout, ARequestOnTheWireWhenTheLastLineCameIsNotTheFailedOne) {
  EXPECT_FALSE(unjustifiedTransmitTimeout(kInFlight, kLastLineEnd, kSlowCharacter)) << "the next one never left";
}

TEST(ReplyTimeout, ARequestOnTheWireWhenTheLastLineCameIsNotTheFailedOne) {
  auto sent = kInFlight;
  const auto next = bytesAt(kInFlight.back().time + kSlowCharacter, kSlowCharacter, "Y@\n");
  sent.insert(sent.end(), next.begin(), next.end());
  EXPECT_FALSE(unjustifiedReplyTimeout(sent, kLineEnds, kLastLineEnd, kSlowCharacter)) << "nothing came after it";
  // A program waiting for a reply must have sent its request, so a reply timeout with no request
  // from the failed cycle is contradicted.
  EXPECT_TRUE(unjustifiedReplyTimeout(kInFlight, kLineEnds, kLastLineEnd, kSlowCharacter))
      << "the failed cycle sent nothing";
  auto answered = kLineEnds;
  answered.push_back({next.back().time + 1.0, '\n'});
  EXPECT_TRUE(unjustifiedReplyTimeout(sent, answered, kLastLineEnd, kSlowCharacter)) << "an LF came in its wait";
}

TEST(ReplyTimeout, JustifiedOnlyWhenNoLineEndArrivedInFiveSeconds) {
  // The request is complete at 2.002. An LF at 7.203 misses the five seconds after it and one at
  // 1.5 was flushed before it, but one at 2.103 falls inside the wait and contradicts the timeout.
  const auto request = bytesAt(2.0, 0.001, "Y@\n");
  const double ct = 10.0 / 19200;
  EXPECT_FALSE(unjustifiedReplyTimeout(request, {}, 1.0, ct));
  EXPECT_FALSE(unjustifiedReplyTimeout(request, bytesAt(2.1, 0.001, "abc"), 1.0, ct)) << "no LF";
  EXPECT_FALSE(unjustifiedReplyTimeout(request, bytesAt(7.2, 0.001, "ok\r\n"), 1.0, ct)) << "LF too late";
  EXPECT_FALSE(unjustifiedReplyTimeout(request, bytesAt(1.5, 0.001, "\n"), 1.0, ct)) << "LF before the flush";
  EXPECT_TRUE(unjustifiedReplyTimeout(request, bytesAt(2.1, 0.001, "ok\r\n"), 1.0, ct));
  EXPECT_TRUE(unjustifiedReplyTimeout(bytesAt(2.0, 0.001, "Y@"), {}, 1.0, ct)) << "the request never left";
}

}  // namespace
}  // namespace campaign
