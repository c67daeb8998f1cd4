/*
 * Checks key scripts in two stages: parseKeyScript turns text into ScriptEvents, and
 * KeyScript.pump appends the keys of those that are due, given the time and the screen. Events
 * fire strictly in script order, so one that waits holds back those after it. The last tests feed
 * multi-megabyte input, where the result must be complete and error messages must stay short.
 */
#include "console/key_script.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/bounded_input.h"
#include "tests/temp_dir.h"

namespace console {
namespace {

using std::string_literals::operator""s;
using Trigger = ScriptEvent::Trigger;

struct ParseCase {
  const char* name;
  std::string line;
  Trigger trigger;
  // Nanoseconds from the start for At and from the previous event for After; 0 for On, which waits
  // for text.
  runtime::Nanos time;
  int row;
  std::string text;
  // Bytes as DOS delivers them: an extended key is a NUL followed by its scan code, so F8 is 00
  // 42.
  std::string keys;
};

class ScriptLine : public ::testing::TestWithParam<ParseCase> {};

TEST_P(ScriptLine, ParsesTriggerAndKeys) {
  const ParseCase& c = GetParam();
  const auto events = parseKeyScript(c.line);
  // Stops the test here on a wrong count, since events[0] would not exist in an empty result.
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].trigger, c.trigger);
  EXPECT_EQ(events[0].time, c.time);
  EXPECT_EQ(events[0].row, c.row);
  EXPECT_EQ(events[0].text, c.text);
  EXPECT_EQ(events[0].keys, c.keys);
}

constexpr runtime::Nanos kMs = runtime::kMillisecond;

// Expected keys that contain a NUL need the s suffix, as a plain literal would be cut at the first
// one. Text is converted from UTF-8 to the screen's code page, so the two bytes C3 A9 become the
// single byte 82. A '#' inside quotes is text and does not start a comment.
INSTANTIATE_TEST_SUITE_P(
    Cases, ScriptLine,
    ::testing::Values(
        ParseCase{"AtEnter", "at 0.5 ENTER", Trigger::At, 500 * kMs, 0, "", "\r"},
        ParseCase{"AfterEsc", "after 2 ESC", Trigger::After, 2000 * kMs, 0, "", "\x1b"},
        ParseCase{"OnRowText", "on 5 \"DATA is\" ESC", Trigger::On, 0, 5, "DATA is", "\x1b"},
        ParseCase{"QuotedEscapes", "on 1 \"a \\\"b\\\" #c\" x", Trigger::On, 0, 1, "a \"b\" #c", "x"},
        ParseCase{"SeveralKeysInOrder", "at 1 b B c SPACE TAB BKSP", Trigger::At, 1000 * kMs, 0, "", "bBc \t\b"},
        ParseCase{"FunctionAndEditingKeys", "at 1 F8 UP DEL", Trigger::At, 1000 * kMs, 0, "",
                  "\0\x42\0\x48\0\x53"s},
        ParseCase{"NamesInLowerCase", "at 1 enter f1", Trigger::At, 1000 * kMs, 0, "", "\r\0\x3b"s},
        ParseCase{"RawByte", "at 0 0x00 0x42 0xff", Trigger::At, 0, 0, "", "\0\x42\xff"s},
        ParseCase{"RawByteDigitsInEitherCase", "at 0 0x0a 0xA0 0XbC", Trigger::At, 0, 0, "", "\x0a\xa0\xbc"s},
        ParseCase{"CommentAfterKeys", "at 3 b   # step the rate", Trigger::At, 3000 * kMs, 0, "", "b"},
        ParseCase{"CrLfLineEnd", "at 1 c\r", Trigger::At, 1000 * kMs, 0, "", "c"},
        ParseCase{"Utf8TextInCodePage", "on 2 \"\xc3\xa9t\xc3\xa9\" x", Trigger::On, 0, 2, "\x82t\x82", "x"}),
    [](const auto& testCase) { return std::string(testCase.param.name); });

TEST(KeyScript, SkipsBlankAndCommentLines) {
  EXPECT_EQ(parseKeyScript("\n# nothing\n   \nat 1 b\n\n").size(), 1u);
}

TEST(KeyScript, RefusesBadLinesNamingTheLine) {
  // Raw bytes take exactly two hex digits, so 0x4 and 0x123 are both refused. Rows run from 1 to
  // 25, which makes 0 and 26 the nearest bad ones, and 1e999 is beyond the range of a double.
  for (const std::string bad :
       {"press b", "at", "at soon b", "at -1 b", "at 1", "at 1 ENTRE", "at 1 0xg1", "at 1 0x4", "at 1 0x123",
        "at 1 0abc", "at 1 1x41", "on 0 \"x\" b",
        "on 26 \"x\" b", "on 5 x b", "on 5 \"open b", "after 1e999 b"}) {
    try {
      parseKeyScript("at 1 b\n" + bad + "\n");
      ADD_FAILURE() << "accepted: " << bad;
    } catch (const ScriptError& error) {
      EXPECT_THAT(error.what(), ::testing::HasSubstr("line 2")) << bad;
    }
  }
}

TEST(KeyScript, AfterCountsFromThePreviousEventAndAtFromStart) {
  KeyScript script(parseKeyScript("at 1 a\nafter 2 b\nat 2 c\n"));
  const Screen screen;
  std::string keys;
  script.pump(999 * kMs, screen, keys);
  EXPECT_EQ(keys, "");
  EXPECT_EQ(script.nextTime(), 1000 * kMs);
  script.pump(1500 * kMs, screen, keys);
  EXPECT_EQ(keys, "a");
  // Counted from the time \"at 1\" was due and not from the late pump at 1500 ms: 1000 + 2000 =
  // 3000, so slow polling does not shift the script.
  EXPECT_EQ(script.nextTime(), 3000 * kMs);
  // "at 2" has passed by the time "after 2" fires: it follows at once.
  script.pump(3000 * kMs, screen, keys);
  EXPECT_EQ(keys, "abc");
  EXPECT_TRUE(script.exhausted());
  EXPECT_FALSE(script.nextTime().has_value());
}

TEST(KeyScript, OnFiresWhenTheRowShowsTheText) {
  KeyScript script(parseKeyScript("on 5 \"DATA is\" x\nafter 1 y\n"));
  Screen screen;
  std::string keys;
  script.pump(10 * kMs, screen, keys);
  EXPECT_EQ(keys, "");
  // An event waiting for text has no time of its own, and the \"after\" behind it cannot be timed
  // yet.
  EXPECT_FALSE(script.nextTime().has_value());
  screen.moveTo(5, 5);
  // The text sought stands in the middle of the row, so a match anywhere in it counts.
  screen.write("The DISPLAY's DATA is  1.234");
  script.pump(20 * kMs, screen, keys);
  EXPECT_EQ(keys, "x");
  // With no due time to count from, \"after 1\" starts at the pump that saw the text: 20 + 1000 =
  // 1020 ms.
  EXPECT_EQ(script.nextTime(), 1020 * kMs);
}

}  // namespace
}  // namespace console

namespace console {
namespace {

// Under AddressSanitizer every byte costs several times as much: a smaller
// script shows the same linear path there in the same few seconds. Under
// ThreadSanitizer, which has nothing threaded to see here, smaller still.
#if defined(__SANITIZE_ADDRESS__)
constexpr std::size_t kLargeScriptBytes = std::size_t{8} << 20;
constexpr std::size_t kWideLineBytes = std::size_t{4} << 20;
#elif defined(__SANITIZE_THREAD__)
constexpr std::size_t kLargeScriptBytes = std::size_t{1} << 20;
constexpr std::size_t kWideLineBytes = std::size_t{1} << 20;
#else
constexpr std::size_t kLargeScriptBytes = std::size_t{50} << 20;
constexpr std::size_t kWideLineBytes = std::size_t{4} << 20;
#endif

// A large script and one of a single 4 MB line, read from a file with the
// caps and parsed whole; a bad token in a 4 MB line is quoted short.
TEST(KeyScript, LargeScriptsFromAFileAreParsedWhole) {
  struct Case {
    const char* name;
    std::string text;
    std::size_t events;
    std::size_t keys;  // DOS bytes in all
  };
  std::string many;
  std::string line = "after 0.5";
  // Each line gives 52 bytes: 25 times 'x' and a blank, then two for F8.
  for (int i = 0; i < 25; ++i) line += " x SPACE";
  line += " F8 # comment\n";
  std::size_t lines = 0;
  for (; many.size() + line.size() <= kLargeScriptBytes; ++lines) many += line;
  std::string wide = "at 1";
  while (wide.size() < kWideLineBytes) wide += " TAB";
  // In the wide line \"at 1\" takes 4 bytes and each \" TAB\" 4 more for one key byte: 4194304
  // bytes give 1048575 keys.
  const Case cases[] = {
      {"many lines", many, lines, lines * 52},
      {"one line of 4 MB", wide + "\n", 1, (wide.size() - 4) / 4},  // 1 MB under ThreadSanitizer
  };
  const tests::TempDir dir;
  const std::string path = dir.file("keys.txt");
  for (const Case& c : cases) {
    // The temporary stream closes at the end of this statement, so the file is complete before it
    // is read; opening it again empties it for the next case.
    std::ofstream(path, std::ios::binary) << c.text;
    const std::vector<ScriptEvent> events = parseKeyScript(runtime::readCappedFile("keys", path));
    ASSERT_EQ(events.size(), c.events) << c.name;
    std::size_t keys = 0;
    for (const ScriptEvent& event : events) keys += event.keys.size();
    EXPECT_EQ(keys, c.keys) << c.name;
  }
}

TEST(KeyScript, ABadTokenOfFourMegabytesIsQuotedByItsStart) {
  const std::string name(std::size_t{4} << 20, 'Q');
  // The long token is placed as a key name, as a time and after an unknown trigger word.
  for (const std::string& line : {"at 1 " + name, "at " + name + " b", "wait " + name}) {
    try {
      parseKeyScript(line);
      ADD_FAILURE() << "accepted";
    } catch (const ScriptError& error) {
      EXPECT_LT(std::string_view(error.what()).size(), 400u) << std::string_view(error.what()).substr(0, 400);
      EXPECT_THAT(error.what(), ::testing::HasSubstr("bytes)"));
    }
  }
}

}  // namespace
}  // namespace console
