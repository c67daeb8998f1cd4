/*
 * Checks decodeTerminalKey, which takes the first key from a terminal's bytes and returns its DOS
 * form together with the number of bytes used. Its second argument decides what happens to an
 * unfinished sequence: true settles it with the bytes at hand, false returns nothing so that the
 * caller can wait for more. The table passes true, the test after it false. The last test checks
 * the scan codes behind the two-byte DOS forms.
 */
#include "console/keys.h"

#include <gtest/gtest.h>

#include <string>

namespace console {
namespace {

// An empty dos with a consumed count above zero means the bytes are swallowed without giving a
// key, so that an unknown sequence does not spill into the input as letters.
struct DecodeCase {
  const char* name;
  std::string input;
  std::string dos;
  std::size_t consumed;
};

class TerminalKeys : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(TerminalKeys, DecodeToDosForm) {
  const DecodeCase& c = GetParam();
  const auto key = decodeTerminalKey(c.input, true);
  ASSERT_TRUE(key.has_value());
  EXPECT_EQ(key->dos, c.dos);
  EXPECT_EQ(key->consumed, c.consumed);
}

using std::string_literals::operator""s;

// The number after the semicolon is the modifier: 2 is Shift, 3 is Alt, 5 is Ctrl. An unfinished
// "\x1b[1" uses up one byte as Escape and leaves "[1" for later calls. "\x1b" "b" is written in
// two parts because b is a hex digit and would otherwise join the escape.
INSTANTIATE_TEST_SUITE_P(
    Cases, TerminalKeys,
    ::testing::Values(
        DecodeCase{"Letter", "b", "b", 1}, DecodeCase{"EnterIsCr", "\r", "\r", 1},
        DecodeCase{"LineFeedIsEnter", "\n", "\r", 1}, DecodeCase{"DelByteIsBackspace", "\x7f", "\b", 1},
        DecodeCase{"CtrlHIsBackspace", "\b", "\b", 1}, DecodeCase{"CtrlCIsThree", "\x03", "\x03", 1},
        DecodeCase{"CtrlZ", "\x1a", "\x1a", 1}, DecodeCase{"Tab", "\t", "\t", 1},
        DecodeCase{"LoneEscape", "\x1b", "\x1b", 1},
        DecodeCase{"EscapeThenLetterIsAltLetter", "\x1b" "b", "\0\x30"s, 2},
        DecodeCase{"AltDigit", "\x1b" "1", "\0\x78"s, 2},
        DecodeCase{"EscapeEscape", "\x1b\x1b", "\x1b", 1},
        DecodeCase{"F1Ss3", "\x1bOP", "\0\x3b"s, 3}, DecodeCase{"F4Ss3", "\x1bOS", "\0\x3e"s, 3},
        DecodeCase{"F1Vt220", "\x1b[11~", "\0\x3b"s, 5}, DecodeCase{"F5", "\x1b[15~", "\0\x3f"s, 5},
        DecodeCase{"F8", "\x1b[19~", "\0\x42"s, 5}, DecodeCase{"F10", "\x1b[21~", "\0\x44"s, 5},
        DecodeCase{"F11", "\x1b[23~", "\0\x85"s, 5}, DecodeCase{"F12", "\x1b[24~", "\0\x86"s, 5},
        DecodeCase{"ShiftF8", "\x1b[19;2~", "\0\x5b"s, 7}, DecodeCase{"CtrlF8", "\x1b[19;5~", "\0\x65"s, 7},
        DecodeCase{"AltF8", "\x1b[19;3~", "\0\x6f"s, 7}, DecodeCase{"ShiftF1", "\x1b[1;2P", "\0\x54"s, 6},
        DecodeCase{"LinuxConsoleF3", "\x1b[[C", "\0\x3d"s, 4},
        DecodeCase{"Up", "\x1b[A", "\0\x48"s, 3}, DecodeCase{"UpApplicationMode", "\x1bOA", "\0\x48"s, 3},
        DecodeCase{"Down", "\x1b[B", "\0\x50"s, 3}, DecodeCase{"Right", "\x1b[C", "\0\x4d"s, 3},
        DecodeCase{"Left", "\x1b[D", "\0\x4b"s, 3}, DecodeCase{"CtrlLeft", "\x1b[1;5D", "\0\x73"s, 6},
        DecodeCase{"AltUp", "\x1b[1;3A", "\0\x98"s, 6}, DecodeCase{"ShiftUpIsUp", "\x1b[1;2A", "\0\x48"s, 6},
        DecodeCase{"Home", "\x1b[H", "\0\x47"s, 3}, DecodeCase{"HomeTilde", "\x1b[1~", "\0\x47"s, 4},
        DecodeCase{"End", "\x1b[F", "\0\x4f"s, 3}, DecodeCase{"EndRxvt", "\x1b[8~", "\0\x4f"s, 4},
        DecodeCase{"CtrlHome", "\x1b[1;5H", "\0\x77"s, 6}, DecodeCase{"Insert", "\x1b[2~", "\0\x52"s, 4},
        DecodeCase{"Delete", "\x1b[3~", "\0\x53"s, 4}, DecodeCase{"CtrlDelete", "\x1b[3;5~", "\0\x93"s, 6},
        DecodeCase{"PageUp", "\x1b[5~", "\0\x49"s, 4}, DecodeCase{"PageDown", "\x1b[6~", "\0\x51"s, 4},
        DecodeCase{"CtrlPageDown", "\x1b[6;5~", "\0\x76"s, 6}, DecodeCase{"ShiftTab", "\x1b[Z", "\0\x0f"s, 3},
        DecodeCase{"UnknownSequenceIsDropped", "\x1b[99~", "", 5},
        DecodeCase{"OnlyTheFirstKeyIsTaken", "\x1b[Ab", "\0\x48"s, 3},
        DecodeCase{"Utf8LetterInCodePage", "\xc3\xa9", "\x82", 2},
        DecodeCase{"Utf8OutsideCodePageIsDropped", "\xe2\x82\xac", "", 3},
        DecodeCase{"IncompleteSequenceGivesEscape", "\x1b[1", "\x1b", 1}),
    [](const auto& testCase) { return std::string(testCase.param.name); });

TEST(TerminalKeys, WaitsForMoreWhileASequenceMayStillBeComing) {
  // The last prefix is the first byte of a two-byte UTF-8 letter, which has to wait just as an
  // escape sequence does.
  for (const std::string prefix : {"\x1b", "\x1b[", "\x1b[19", "\x1b[19;", "\x1bO", "\xc3"}) {
    // The first byte is left out of the message, so a failure does not send a raw escape to the
    // terminal.
    EXPECT_FALSE(decodeTerminalKey(prefix, false).has_value()) << prefix.substr(1);
  }
  // A finished sequence is decoded at once, even when more input may follow.
  EXPECT_TRUE(decodeTerminalKey("\x1b[19~", false).has_value());
}

// F1 to F10 have consecutive codes under each modifier: Shift+F1 is 0x54, so Shift+F10 is 0x54 + 9
// = 0x5D. F12 lies outside that run.
TEST(ScanCodes, FunctionKeysInEveryForm) {
  EXPECT_EQ(scanCode(SpecialKey::F1, Modifier::None), 0x3B);
  EXPECT_EQ(scanCode(SpecialKey::F10, Modifier::Shift), 0x5D);
  EXPECT_EQ(scanCode(SpecialKey::F1, Modifier::Ctrl), 0x5E);
  EXPECT_EQ(scanCode(SpecialKey::F10, Modifier::Alt), 0x71);
  EXPECT_EQ(scanCode(SpecialKey::F12, Modifier::Alt), 0x8C);
  // The length is given because the string starts with a zero byte, at which the plain constructor
  // would stop.
  EXPECT_EQ(dosKey(SpecialKey::F8), std::string("\0\x42", 2));
}

}  // namespace
}  // namespace console
