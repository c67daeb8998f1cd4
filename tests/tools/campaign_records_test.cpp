/*
 * Checks the readers for the records a run leaves behind: the port trace, the instrument's journal
 * and the screen dump. Trace and journal text becomes entries with times, and malformed text
 * throws. A dump is handled in two steps: parseScreen gives a value if the shape is right, and
 * readScreen then names the screen and picks out its figures.
 */
#include "tools/k450campaign/records.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "tests/tools/screen_of.h"

namespace campaign {
namespace {

TEST(Trace, SplitsTrafficByPortAndDirection) {
  const Trace trace = parseTrace(
      "0.000100 out 0x03fc 0x0b\n"
      "0.000200 in 0x03fd 0x60\n"
      "0.001000 tx com1 0x59\n"
      "0.002000 rx com2 0x0a\n"
      "0.002500 int 0x0c\n"
      "0.003000 lines com1 dtr=1 rts=1 cts=1 dsr=1 dcd=1 ri=0\n"
      "0.004000 out 0x03fc 0x00\n");
  // The interrupt and line-state entries count as events too, though they belong to neither the
  // sent nor the received bytes.
  EXPECT_EQ(trace.events, 7u);
  ASSERT_EQ(trace.com[0].sent.size(), 1u);
  EXPECT_EQ(trace.com[0].sent[0].value, 0x59);
  EXPECT_DOUBLE_EQ(trace.com[0].sent[0].time, 0.001);
  ASSERT_EQ(trace.com[1].received.size(), 1u);
  // 0x3FC is written twice but listed once, and 0x3FD is left out because it is read and not
  // written.
  EXPECT_EQ(trace.portsWritten, std::vector<std::uint16_t>{0x3FC});
}

TEST(Trace, RefusesWhatItCannotRead) {
  // In turn: a time that is no number, an unknown port, a value above one byte, an unknown event,
  // and a value without its 0x.
  for (const char* text : {"x out 0x03fc 0x0b\n", "0.1 tx com5 0x41\n", "0.1 rx com1 0x141\n", "0.1 jump\n",
                           "0.1 tx com1 41\n"}) {
    EXPECT_THROW(parseTrace(text), std::runtime_error) << text;
  }
}

TEST(Journal, ReadsEntriesWithTheirEscapes) {
  // The doubled backslashes put the escapes themselves into the text, so the parser decodes them
  // and not the compiler.
  const Journal journal = parseJournal(
      "0.001562 request 1 \"Y@\\n\"\n"
      "0.030000 reply 1 \"a\\\\b\\\"\\x00\\xFF\\r\\n\"\n"
      "0.040000 request 2 \"Y@\\n\" unanswered\n"
      "0.050000 noise 0 \"\\x8F\"\n");
  ASSERT_EQ(journal.size(), 4u);
  EXPECT_EQ(journal[0].kind, JournalEntry::Kind::Request);
  EXPECT_TRUE(journal[0].answered);
  EXPECT_EQ(journal[0].bytes, "Y@\n");
  EXPECT_EQ(journal[1].kind, JournalEntry::Kind::Reply);
  // The length 8 is needed because the bytes contain a NUL.
  EXPECT_EQ(journal[1].bytes, std::string("a\\b\"\0\xff\r\n", 8));
  EXPECT_DOUBLE_EQ(journal[1].end, 0.03);
  EXPECT_FALSE(journal[2].answered);
  EXPECT_EQ(journal[2].number, 2u);
  EXPECT_EQ(journal[3].kind, JournalEntry::Kind::Noise);
  for (const char* bad : {"0.1 reply 1 no quotes\n", "0.1 shout 1 \"x\"\n", "0.1 reply 1 \"\\q\"\n",
                          "0.1 reply x \"a\"\n", "0.1 reply 1 \"\\x4\"\n"}) {
    EXPECT_THROW(parseJournal(bad), std::runtime_error) << bad;
  }
}

TEST(ScreenDump, WantsExactlyTwentyFiveLines) {
  EXPECT_TRUE(parseScreen(screenOf({})));
  EXPECT_FALSE(parseScreen(screenOf({}) + "\n"));
  EXPECT_FALSE(parseScreen("one\n"));
  // The dump keeps its length but loses a character from the first line and gains one after the
  // last, so a check of the size alone would accept it.
  EXPECT_FALSE(parseScreen(screenOf({}).substr(1) + "x"));
}

TEST(ScreenDump, TellsTheProgramsScreensApart) {
  struct Case {
    std::string dump;
    ScreenKind kind;
  };
  const std::vector<Case> cases = {
      {screenOf({}), ScreenKind::Cleared},
      {screenOf({{3, "   VELMOR TECHNOLOGIES K450 RS232 DEMO PROGRAM"},
                 {21, "      Press ENTER to begin testing, Press ESC to Quit"}}),
       ScreenKind::Menu},
      {screenOf({{2, "   VELMOR TECHNOLOGIES K450 RS232 DEMO PROGRAM"},
                 {17, "    The test has been running 70000 seconds and logged 65536 entrys in the file."},
                 {24, "                   PRESS THE ESCAPE KEY TO EXIT"}}),
       ScreenKind::Test},
      {screenOf({{10, "                      ERROR: waiting for unit to reply."},
                 {12, "Seconds of Operation  0"},
                 {24, "                             PRESS ANY KEY TO EXIT"}}),
       ScreenKind::Error},
      {screenOf({{15, "    ERROR: unable to open serial port. Please check your cable connections"}}),
       ScreenKind::OpenFailure},
      {screenOf({{1, "Segmentation fault"}}), ScreenKind::Other},
  };
  for (const Case& c : cases) {
    // Dereferencing is valid because screenOf builds dumps that parseScreen accepts.
    const ScreenReading reading = readScreen(*parseScreen(c.dump));
    EXPECT_EQ(reading.kind, c.kind) << c.dump;
  }
  const ScreenReading test = readScreen(*parseScreen(cases[2].dump));
  // 65536 does not fit in 16 bits, so the count must be kept in a wider type.
  EXPECT_EQ(test.logged, 65536u);
  // The error text comes back without the blanks that centre it on the screen.
  EXPECT_EQ(readScreen(*parseScreen(cases[3].dump)).errorText, "ERROR: waiting for unit to reply.");
}

}  // namespace
}  // namespace campaign
