/*
 * Checks the dialog script format in both directions: text parsed into entries, and entries
 * written as lines that must parse back to the same values. Good input is compared as whole
 * entries, line number included, while bad input must throw a DialogScriptError that says where
 * and why. The last test goes through loadDialogScript, which puts the option name and path in
 * front of the message.
 */
#include "line/protocol/dialog_script.h"

#include <gtest/gtest.h>

#include <fstream>

#include "tests/temp_dir.h"

namespace line {
namespace {

using Op = DialogEntry::Op;

// Fields not passed here keep their defaults, so comparing with a parsed entry also shows that the
// parser left them alone.
DialogEntry entry(Op op, int line, std::uint64_t delay, std::string data = {}) {
  DialogEntry e;
  e.op = op;
  e.line = line;
  e.delayMs = delay;
  e.data = std::move(data);
  return e;
}

TEST(DialogScript, GoodLinesBecomeEntries) {
  // For a fuzz line the number is a percentage, so the delay stays 0.
  DialogEntry fuzz = entry(Op::Fuzz, 1, 0);
  fuzz.percent = 20;
  DialogEntry settings = entry(Op::LineSettings, 1, 7);
  settings.framing = {9600.0, 7, platform::Parity::Even, 2.0};
  DialogEntry odd = entry(Op::LineSettings, 1, 0);
  odd.framing = {16457.143, 5, platform::Parity::Mark, 1.5};
  DialogEntry modem = entry(Op::Modem, 1, 12);
  modem.modem = {false, true, true, false};
  struct Case {
    std::string text;
    std::vector<DialogEntry> entries;
  };
  const Case cases[] = {
      // What umockdev-record writes: the device first, no LF at the end.
      {"d 0 /dev/pts/3\nw 0 Y@^J\nr 25 +17.8663^M^J",
       {entry(Op::Device, 1, 0, "/dev/pts/3"), entry(Op::Write, 2, 0, "Y@\n"), entry(Op::Read, 3, 25, "+17.8663\r\n")}},
      {"r 3 a b  \n", {entry(Op::Read, 1, 3, "a b  ")}},  // blanks are data
      {"r 3 \nw 4\n", {entry(Op::Read, 1, 3), entry(Op::Write, 2, 4)}},
      {"r 0 ^`^@^_\xff\x7f\n", {entry(Op::Read, 1, 0, std::string("^\0\x1f\xff\x7f", 5))}},
      {"# note\n\n\r\nw 1 x\r\n", {entry(Op::Write, 4, 1, "x")}},
      {"f 20 -\n", {fuzz}},
      {"#k450 7 line 9600 7e2\n", {settings}},
      {"#k450 0 line 16457.143 5m1.5\n", {odd}},
      {"#k450 12 modem cts=0 dsr=1 dcd=1 ri=0\n", {modem}},
      {"#k450x not ours\n#k4500 line\n", {}},
      {"r 1 a\nQ\nanything at all ^\n", {entry(Op::Read, 1, 1, "a"), entry(Op::Quit, 2, 0)}},
      {"", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(parseDialogScript(c.text).entries, c.entries) << c.text;
}

TEST(DialogScript, MalformedLineIsRefusedWithItsNumberAndReason) {
  struct Case {
    std::string text;
    std::string reason;
  };
  // Escape positions count from 1 within the data and point at the caret, so ab^a fails at byte 3.
  // The twenty-digit delay is too large for 64 bits. Modem words must come in the fixed order cts,
  // dsr, dcd, ri.
  const Case cases[] = {
      {"x 0 a", "unknown operation \"x\""},
      {"rw 0 a", "unknown operation \"rw\""},
      {"r", "bad delay \"\""},
      {"r -1 a", "bad delay \"-1\""},
      {"w 1.5 a", "bad delay \"1.5\""},
      {"r 99999999999999999999 a", "bad delay"},
      {"r 0 ^", "bad escape at byte 1"},
      {"r 0 ab^a", "bad escape at byte 3"},
      {"r 0 ^ ", "bad escape"},
      {"f 101 -", "bad fuzz \"101\""},
      {"f x -", "bad fuzz"},
      {"#k450 x line 9600 8n1", "bad delay \"x\""},
      {"#k450 0 speed 9600", "unknown #k450 comment \"speed\""},
      {"#k450 0 line 0 8n1", "bad rate \"0\""},
      {"#k450 0 line fast 8n1", "bad rate"},
      {"#k450 0 line 9600 9n1", "data bits must be 5 to 8"},
      {"#k450 0 line 9600 8x1", "parity must be"},
      {"#k450 0 line 9600 8n3", "stop bits must be"},
      {"#k450 0 line 9600", "bad frame"},
      {"#k450 0 line 9600 8n1 extra", "too many words"},
      {"#k450 0 modem cts=1 dsr=1 dcd=1", "bad modem line \"\""},
      {"#k450 0 modem dsr=1 cts=1 dcd=1 ri=0", "bad modem line \"dsr=1\""},
      {"#k450 0 modem cts=2 dsr=1 dcd=1 ri=0", "bad modem line"},
      {"#k450 0 modem cts=1 dsr=1 dcd=1 ri=0 x", "too many words"},
  };
  for (const auto& c : cases) {
    try {
      // A good line and an empty one come first, which makes the bad line number 3.
      parseDialogScript("w 0 Y@^J\n\n" + c.text + "\nr 0 never\n");
      ADD_FAILURE() << "accepted " << c.text;
    } catch (const DialogScriptError& error) {
      const std::string what = error.what();
      // Searching backwards from position 0 can match only at the start, so this tests for a
      // prefix.
      EXPECT_EQ(what.rfind("line 3: ", 0), 0u) << what;
      EXPECT_NE(what.find(c.reason), std::string::npos) << c.text << ": " << what;
    }
  }
}

TEST(DialogScript, EveryByteSurvivesEscapeAndRead) {
  std::string all;
  // The counter is an int because an unsigned char would wrap at 255 and the loop would not end.
  for (int b = 0; b < 256; ++b) all += static_cast<char>(b);
  const std::string data = escapeDialogBlock(all);
  // As umockdev-record writes it: 32 controls as two bytes, '^' as two.
  EXPECT_EQ(data.size(), 256u + 32u + 1u);
  // With no raw LF, CR or NUL left, any block fits on one line of text.
  EXPECT_EQ(data.find_first_of(std::string("\n\r\0", 3)), std::string::npos);
  for (const char op : {'r', 'w'}) {
    const std::string line = dialogOperationLine(op, 42, all);
    ASSERT_EQ(line.back(), '\n');
    EXPECT_EQ(line.find('\n'), line.size() - 1);
    const DialogScript script = parseDialogScript(line);
    ASSERT_EQ(script.entries.size(), 1u);
    EXPECT_EQ(script.entries[0].data, all);
    EXPECT_EQ(script.entries[0].delayMs, 42u);
    // The enumerators have the operation letters as their values, so the cast gives back the
    // letter written.
    EXPECT_EQ(static_cast<char>(script.entries[0].op), op);
  }
}

TEST(DialogScript, WrittenCommentsAndFuzzReadBack) {
  const platform::Framing framings[] = {
      {19200.0, 8, platform::Parity::None, 1.0},
      {300.0, 7, platform::Parity::Odd, 2.0},
      {115200.0 / 7, 5, platform::Parity::Space, 1.5},
  };
  for (const auto& framing : framings) {
    const DialogScript script = parseDialogScript(dialogLineSettingsLine(5, framing));
    ASSERT_EQ(script.entries.size(), 1u);
    const DialogEntry& e = script.entries[0];
    EXPECT_EQ(e.op, Op::LineSettings);
    EXPECT_EQ(e.delayMs, 5u);
    // 115200 / 7 has no exact decimal form, so the rate is compared within a tolerance.
    EXPECT_NEAR(e.framing.baud, framing.baud, 0.001);
    EXPECT_EQ(e.framing.dataBits, framing.dataBits);
    EXPECT_EQ(e.framing.parity, framing.parity);
    EXPECT_EQ(e.framing.stopBits, framing.stopBits);
  }
  EXPECT_EQ(dialogLineSettingsLine(0, framings[0]), "#k450 0 line 19200 8n1\n");
  // Counts through all 16 states of the four inputs, with bits serving as the delay too: 5 is cts
  // and dcd on, dsr and ri off.
  for (int bits = 0; bits < 16; ++bits) {
    const platform::ModemInputs modem{(bits & 1) != 0, (bits & 2) != 0, (bits & 4) != 0, (bits & 8) != 0};
    const DialogScript script = parseDialogScript(dialogModemLine(bits, modem));
    ASSERT_EQ(script.entries.size(), 1u);
    EXPECT_EQ(script.entries[0].modem, modem);
  }
  EXPECT_EQ(dialogModemLine(3, {false, true, true, false}), "#k450 3 modem cts=0 dsr=1 dcd=1 ri=0\n");
  // The second argument becomes the percentage here, and the data has no effect on it.
  const DialogScript fuzz = parseDialogScript(dialogOperationLine('f', 15, "ignored"));
  EXPECT_EQ(fuzz.entries.at(0).percent, 15u);
}

TEST(DialogScript, FileErrorsNameTheFile) {
  const tests::TempDir dir("k450-dialog");
  const std::string bad = dir.file("bad.script");
  // The temporary stream closes at the end of this statement, so the text is in the file before it
  // is loaded.
  std::ofstream(bad) << "w 0 Y@^J\nz 0\n";
  struct Case {
    std::string path;
    std::string message;
  };
  // /dev/zero supplies zero bytes without end and no LF, so only the limit on a line's length
  // stops the read.
  const Case cases[] = {
      {bad, "script=" + bad + ": line 2: unknown operation \"z\" (expected r, w, f, Q, d or #)"},
      {dir.file("missing"), "script=" + dir.file("missing") + ": No such file or directory"},
      {"/dev/zero", "script=/dev/zero: line 1 is longer than the 16 MiB a line may hold"},
  };
  for (const auto& c : cases) {
    try {
      loadDialogScript("script", c.path);
      ADD_FAILURE() << "accepted " << c.path;
    } catch (const DialogScriptError& error) {
      EXPECT_EQ(std::string(error.what()), c.message);
    }
  }
}

}  // namespace
}  // namespace line
