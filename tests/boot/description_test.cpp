/*
 * Checks parseDescription, which turns the text describing a machine into a Description or throws
 * DescriptionError. One table pairs accepted text with a predicate on the result; another pairs
 * refused text with the item the message must quote and a piece of the help it must give. Separate
 * tests cover the defaults, one file read by two items, and the length of messages about huge
 * tokens. Several rules depend on the whole text and not on one item, so the order of items
 * matters in many cases.
 */
#include "boot/description.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "tests/case_name.h"

namespace boot {
namespace {

using Kind = LineSpec::Kind;

TEST(Description, DefaultMachine) {
  const Description d = parseDescription("");
  EXPECT_EQ(d.mode, Mode::Host);
  EXPECT_EQ(d.seed, 1u);
  EXPECT_FALSE(d.limitSeconds.has_value());
  EXPECT_EQ(d.com[0].line.kind, Kind::Instrument);
  // None and Absent are different states: a port set to none has a UART and can be recorded, while
  // com3.record on an absent port is refused in the table of bad items.
  EXPECT_EQ(d.com[1].line.kind, Kind::None);
  EXPECT_EQ(d.com[2].line.kind, Kind::Absent);
  EXPECT_EQ(d.com[3].line.kind, Kind::Absent);
  // The UART defaults hold for absent ports too, so a port added later by com3=none starts as a
  // 16550A unless com3.uart says otherwise.
  for (const ComSpec& com : d.com) {
    EXPECT_EQ(com.uart, UartVariant::U16550A);
    EXPECT_EQ(com.powerOnMcr, 0x00);
  }
  EXPECT_EQ(d.picImr, 0xBC);
  EXPECT_EQ(d.console, ConsoleKind::Auto);
  EXPECT_TRUE(d.keys.empty() && d.screen.empty() && d.trace.empty() && d.wave.empty());
}

// A predicate stands in for a whole expected Description, so a case names just the fields its item
// affects and does not break when an unrelated default changes.
struct ItemCase {
  const char* name;
  std::string text;
  std::function<bool(const Description&)> holds;
};

class DescriptionItem : public ::testing::TestWithParam<ItemCase> {};

TEST_P(DescriptionItem, IsApplied) {
  const ItemCase& c = GetParam();
  // A failure prints the text but not which part of the predicate was false.
  EXPECT_TRUE(c.holds(parseDescription(c.text))) << c.text;
}

// The names go to gtest unchanged, so each must be unique and made of letters and digits. The seed
// case is 2^64 - 1, the largest value 64 unsigned bits hold, and 2.5 is exact in binary, so
// comparing the limit with == is sound.
INSTANTIATE_TEST_SUITE_P(
    Cases, DescriptionItem,
    ::testing::Values(
        ItemCase{"Sim", "mode=sim", [](const Description& d) { return d.mode == Mode::Sim; }},
        ItemCase{"Seed", "seed=18446744073709551615",
                 [](const Description& d) { return d.seed == 18446744073709551615u; }},
        ItemCase{"Limit", "mode=sim limit=2.5", [](const Description& d) { return d.limitSeconds == 2.5; }},
        ItemCase{"Headless", "console=headless",
                 [](const Description& d) { return d.console == ConsoleKind::Headless; }},
        ItemCase{"Paths", "keys=k.txt screen=s.txt trace=t.txt wave=w.vcd",
                 [](const Description& d) {
                   return d.keys == "k.txt" && d.screen == "s.txt" && d.trace == "t.txt" &&
                          d.wave == "w.vcd";
                 }},
        ItemCase{"SemicolonsAndBlanks", " mode=sim;seed=7 ;; console=terminal\t",
                 [](const Description& d) {
                   // Blanks, tabs and semicolons all separate items, and the empty items around
                   // \";;\" are skipped without an error.
                   return d.mode == Mode::Sim && d.seed == 7 && d.console == ConsoleKind::Terminal;
                 }},
        ItemCase{"LaterItemsOverride", "seed=3 seed=4", [](const Description& d) { return d.seed == 4; }},
        ItemCase{"InstrumentOptions", "com2=instrument:baud=9600,frame=7e2,turnaround=0,silent,drop=3,quit-after=5",
                 [](const Description& d) {
                   // frame=7e2 is split into three fields: 7 data bits, parity 'e' and 2 stop
                   // bits. A turnaround of 0 must be accepted as a value, while a limit of 0 is
                   // refused.
                   const auto& i = d.com[1].line.instrument;
                   return d.com[1].line.kind == Kind::Instrument && i.baud == 9600 && i.dataBits == 7 &&
                          i.parity == 'e' && i.stopBits == 2 && i.turnaroundMs == 0 && i.silent &&
                          i.dropEvery == 3 && i.quitAfter == 5u;
                 }},
        ItemCase{"Script", "com2=script:/tmp/a,b.script,journal=j.txt",
                 [](const Description& d) {
                   // The comma in \"a,b.script\" belongs to the path: here the path ends at
                   // \",journal=\" and not at the first comma.
                   const auto& l = d.com[1].line;
                   return l.kind == Kind::Script && l.script.path == "/tmp/a,b.script" && l.script.journalPath == "j.txt";
                 }},
        ItemCase{"ScriptWithoutJournal", "com1=script:s.txt",
                 [](const Description& d) {
                   return d.com[0].line.script.path == "s.txt" && d.com[0].line.script.journalPath.empty();
                 }},
        ItemCase{"Tty", "com1=tty:/dev/ttyUSB0",
                 [](const Description& d) { return d.com[0].line.kind == Kind::Tty && d.com[0].line.path == "/dev/ttyUSB0"; }},
        ItemCase{"Tcp", "com3=tcp:localhost:7000",
                 [](const Description& d) {
                   const auto& l = d.com[2].line;
                   return l.kind == Kind::Tcp && l.host == "localhost" && l.port == 7000;
                 }},
        ItemCase{"TcpIpv6", "com1=tcp:[::1]:2217",
                 [](const Description& d) { return d.com[0].line.host == "::1" && d.com[0].line.port == 2217; }},
        ItemCase{"Rfc2217", "com2=rfc2217:[::1]:2217",
                 [](const Description& d) {
                   const auto& l = d.com[1].line;
                   // Following the modem state is the default for rfc2217; the next case turns it
                   // off with \",local\".
                   return l.kind == Kind::Rfc2217 && l.host == "::1" && l.port == 2217 && l.followModemState;
                 }},
        ItemCase{"Rfc2217Local", "com1=rfc2217:lab-server:7000,local",
                 [](const Description& d) {
                   const auto& l = d.com[0].line;
                   return l.kind == Kind::Rfc2217 && l.host == "lab-server" && l.port == 7000 && !l.followModemState;
                 }},
        ItemCase{"NullModemJoinsBothEnds", "com1=nullmodem:2",
                 [](const Description& d) {
                   // Peers are port numbers counted from 1, while com is indexed from 0: com[0]
                   // has peer 2 and com[1] has peer 1, though the text names one end.
                   return d.com[0].line.kind == Kind::NullModem && d.com[0].line.peer == 2 &&
                          d.com[1].line.kind == Kind::NullModem && d.com[1].line.peer == 1;
                 }},
        ItemCase{"NullModemToAnAddedPort", "com3=none com3.uart=16450 com1=nullmodem:3",
                 [](const Description& d) { return d.com[2].line.peer == 1 && d.com[2].uart == UartVariant::U16450; }},
        ItemCase{"NoneAndAbsent", "com1=none com2=absent",
                 [](const Description& d) { return d.com[0].line.kind == Kind::None && d.com[1].line.kind == Kind::Absent; }},
        ItemCase{"UartVariants", "com1.uart=8250 com2.uart=16550 com3.uart=16750 com4.uart=16550A",
                 [](const Description& d) {
                   return d.com[0].uart == UartVariant::U8250 && d.com[1].uart == UartVariant::U16550 &&
                          d.com[2].uart == UartVariant::U16750 && d.com[3].uart == UartVariant::U16550A;
                 }},
        ItemCase{"DatasheetUart", "com2.uart=TL16C750",
                 [](const Description& d) { return d.com[1].uart == UartVariant::Tl16c750; }},
        ItemCase{"HexBytes", "com2.mcr=0x0b pic.imr=FF",
                 [](const Description& d) { return d.com[1].powerOnMcr == 0x0B && d.picImr == 0xFF; }},
        // A port that gets its UART after its record= item is recorded.
        ItemCase{"Recordings", "com1.record=a.script com3.record=c.script com3=none",
                 [](const Description& d) {
                   // com3.record comes before com3=none in the text, so whether the port has a
                   // UART can be judged only after all items are read. com2 has no record item and
                   // stays empty.
                   return d.com[0].record == "a.script" && d.com[1].record.empty() && d.com[2].record == "c.script";
                 }}),
    [](const auto& testCase) { return std::string(testCase.param.name); });

struct BadCase {
  std::string text;
  std::string named;     // the item the message names
  std::string accepted;  // part of the accepted forms it lists
};

class BadDescription : public ::testing::TestWithParam<BadCase> {};

TEST_P(BadDescription, IsRefusedNamingTheItemAndTheAcceptedForms) {
  const BadCase& c = GetParam();
  try {
    parseDescription(c.text);
    FAIL() << "accepted: " << c.text;
  } catch (const DescriptionError& error) {
    // The quotes are part of the search, so the message must quote exactly the item at fault and
    // not the whole text, as with \"limit=0\" from \"mode=sim limit=0\".
    EXPECT_THAT(error.what(), ::testing::HasSubstr("\"" + c.named + "\""));
    EXPECT_THAT(error.what(), ::testing::HasSubstr(c.accepted));
  }
}

// Test names are derived from the text by caseName, so two texts that differ only in punctuation
// it drops would clash. In \"mode=sim limit=5 mode=host\" the final mode decides, yet the limit is
// the item named. A cable needs another port, present and with nothing else on it: nullmodem:1 on
// com1, the absent com3 and a com2 holding an instrument are all refused. When two items share a
// file, the later one is named and the earlier one appears in the explanation.
INSTANTIATE_TEST_SUITE_P(
    Cases, BadDescription,
    ::testing::Values(
        BadCase{"mode=fast", "mode=fast", "host, sim"}, BadCase{"mode=sim colour=blue", "colour=blue", "mode, seed"},
        BadCase{"seed=-1", "seed=-1", "0 to"}, BadCase{"seed=12x", "seed=12x", "0 to"},
        BadCase{"mode=sim limit=0", "limit=0", "positive"}, BadCase{"mode=sim limit=nan", "limit=nan", "positive"},
        // Real time has no limit: a run that goes on is the least surprise,
        // but one silently not stopped where it was told is not.
        BadCase{"limit=30", "limit=30", "mode=sim"}, BadCase{"mode=sim limit=5 mode=host", "limit=5", "mode=sim"},
        BadCase{"com5=none", "com5=none", "com1-com4"}, BadCase{"com1=modem", "com1=modem", "tty:PATH"},
        BadCase{"com1=tty:", "com1=tty:", "tty:PATH"}, BadCase{"com1=script:", "com1=script:", "script:PATH"},
        BadCase{"com1=script:s,journal=", "com1=script:s,journal=", "[,journal=PATH]"}, BadCase{"com1=tcp:host", "com1=tcp:host", "tcp:HOST:PORT"},
        BadCase{"com1=tcp:host:99999", "com1=tcp:host:99999", "tcp:HOST:PORT"},
        BadCase{"com1=rfc2217:host", "com1=rfc2217:host", "rfc2217:HOST:PORT"},
        BadCase{"com1=rfc2217:host:7000,remote", "com1=rfc2217:host:7000,remote", "[,local]"},
        BadCase{"com1=tcp:host:7000,local", "com1=tcp:host:7000,local", "tcp:HOST:PORT"},
        BadCase{"com1=nullmodem:1", "com1=nullmodem:1", "nullmodem:M"},
        BadCase{"com1=nullmodem:3", "com1=nullmodem:3", "no other cable"},
        BadCase{"com2=instrument com1=nullmodem:2", "com1=nullmodem:2", "no other cable"},
        BadCase{"com1=instrument:baud=fast", "com1=instrument:baud=fast", "turnaround=MS"},
        BadCase{"com1=instrument:loud", "com1=instrument:loud", "quit-after=N"},
        BadCase{"com1=none:x", "com1=none:x", "absent"}, BadCase{"com1.uart=16551", "com1.uart=16551", "16550a"},
        BadCase{"com1.mcr=0x100", "com1.mcr=0x100", "hex byte"}, BadCase{"pic.imr=zz", "pic.imr=zz", "hex byte"},
        BadCase{"com3.record=c.script", "com3.record=c.script", "a port with a UART"},
        // Two files the run writes, or one it writes over one it reads.
        BadCase{"wave=run.vcd wire=run.vcd", "wire=run.vcd", "the same file as wave"},
        BadCase{"keys=k.txt trace=k.txt", "trace=k.txt", "the same file as keys"},
        BadCase{"com1=script:d.script com1.record=d.script", "com1.record=d.script", "the same file as com1=script"},
        BadCase{"trace=t com2=instrument:journal=t", "com2=instrument:journal=t", "the same file as trace"},
        BadCase{"console=tty", "console=tty", "terminal, headless"}, BadCase{"keys=", "keys=", "mode"},
        BadCase{"justaword", "justaword", "name=value"}),
    [](const auto& testCase) { return tests::caseName(testCase.param.text); });

}  // namespace
}  // namespace boot

namespace boot {
namespace {

// However long a bad item or option, the message quotes its start and its
// length only.
TEST(Description, FilesThatAreOnlyReadMayBeOne) {
  // Sharing is refused only where a run writes the file; keys and replies are both inputs.
  const Description d = parseDescription("keys=same.txt com1=instrument:replies=same.txt");
  EXPECT_EQ(d.keys, d.com[0].line.instrument.repliesPath);
}

TEST(Description, ALongBadTokenIsQuotedByItsStart) {
  const std::string huge(std::size_t{4} << 20, 'z');
  // The 4 MB token is put in five places, since each may build its own message: a UART name, an
  // item without '=', an instrument option, a number, and the text after a valid rfc2217 option.
  for (const std::string& text : {"com1.uart=" + huge, huge, "com1=instrument:" + huge, "seed=" + huge,
                                   "com2=rfc2217:localhost:5,local," + huge}) {
    try {
      parseDescription("mode=sim " + text);
      ADD_FAILURE() << "accepted";
    } catch (const DescriptionError& error) {
      // The view points into the exception's own text, so it must not outlive this handler.
      const std::string_view what = error.what();
      EXPECT_LT(what.size(), 600u) << what.substr(0, 600);
      // The closing \"bytes)\" shows that the length was given in place of the rest of the token.
      EXPECT_NE(what.find("bytes)"), std::string_view::npos) << what.substr(0, 600);
    }
  }
}

}  // namespace
}  // namespace boot
