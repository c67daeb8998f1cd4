/*
 * Feeds judge hand-written runs of a scenario and checks whether it passes or fails them. Fixture
 * builds one consistent run, in which trace, journal, log and screen all tell of the same two
 * request and reply cycles; the tests then change one part at a time or swap in another ending. A
 * pass therefore depends on these records agreeing with each other and with the scenario's keys.
 * When one record in Fixture changes, the others have to follow, or the cases below fail for the
 * wrong reason.
 */
#include "tools/k450campaign/verdict.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>

#include "tests/tools/screen_of.h"

namespace campaign {
namespace {

// Characters on COM1 as the trace records them, `direction` tx or rx.
void carry(const std::string& text, double start, const char* direction, std::string& trace) {
  // Each character is stamped 0.000521 s after the one before: "Y@\n" from 1.01 gives 1.010000,
  // 1.010521 and 1.011042. The cast to unsigned char keeps a byte above 0x7f from being printed as
  // a sign-extended int.
  for (char c : text) {
    char line[64];
    std::snprintf(line, sizeof line, "%.6f %s com1 0x%02x\n", start, direction, static_cast<unsigned char>(c));
    trace += line;
    start += 0.000521;
  }
}

// A test of two cycles ended by Escape: a run that must pass.
struct Fixture {
  Scenario scenario;
  RunOutput run;

  Fixture() {
    scenario.cable[0] = "instrument";
    scenario.uart[0] = "16550a";
    scenario.cable[1] = "none";
    scenario.uart[1] = "16550a";
    scenario.cable[2] = scenario.cable[3] = "absent";
    scenario.keys = {{1.0, {"ENTER"}}, {1.5, {"ESC"}}};
    scenario.limitSeconds = 100;
    std::string trace;
    carry("Y@\n", 1.01, "tx", trace);
    carry("12.5 V\r\n", 1.05, "rx", trace);
    carry("Y@\n", 1.10, "tx", trace);
    carry("13.0 V\r\n", 1.15, "rx", trace);
    trace += "1.160000 out 0x03fc 0x00\n1.160001 out 0x03ec 0x00\n1.160002 out 0x0021 0xbc\n";
    run.exitStatus = 0;
    run.trace = trace;
    // Each time is that of the last character carried above. Request 1 ends at 1.01 + 2 x 0.000521
    // = 1.011042; reply 1 has eight characters and ends at 1.05 + 7 x 0.000521 = 1.053647.
    run.journal =
        "1.011042 request 1 \"Y@\\n\"\n"
        "1.053647 reply 1 \"12.5 V\\r\\n\"\n"
        "1.101042 request 2 \"Y@\\n\"\n"
        "1.153647 reply 2 \"13.0 V\\r\\n\"\n";
    run.log = "12.5 V\r\n13.0 V\r\n";
    // The screen says 1 entry while the log holds two lines; that is what a sound run looks like
    // here, and linesLogged is still 2.
    run.screen = screenOf({{2, "   VELMOR TECHNOLOGIES K450 RS232 DEMO PROGRAM"},
                           {5, "    The DISPLAY's DATA is  13.0 V"},
                           {17, "    The test has been running 0 seconds and logged 1 entrys in the file."},
                           {24, "                   PRESS THE ESCAPE KEY TO EXIT"}});
  }
};

TEST(Judge, PassesASoundRun) {
  Fixture f;
  const Verdict verdict = judge(f.scenario, f.run);
  // The text after << is evaluated only when the expectation fails, so front() is not called on
  // the empty list of a passing run.
  EXPECT_TRUE(verdict.passed()) << verdict.problems.front();
  EXPECT_EQ(verdict.finalScreen, ScreenKind::Test);
  EXPECT_EQ(verdict.linesLogged, 2u);
}

TEST(Judge, CatchesEachKindOfFault) {
  const std::string errorScreen = screenOf({{10, "                      ERROR: waiting for unit to reply."},
                                            {12, "Seconds of Operation  0"},
                                            {24, "                             PRESS ANY KEY TO EXIT"}});
  struct Case {
    const char* name;
    std::function<void(Fixture&)> spoil;
  };
  // Every case spoils a fresh Fixture, so faults don't add up. The journal edits replace text by
  // text of equal length, and 1.153600 is only 47 microseconds early, less than one character's
  // time: the judge has to compare times more finely than that.
  const std::vector<Case> cases = {
      {"a lost line", [](Fixture& f) { f.run.log = "13.0 V\r\n"; }},
      {"an altered line", [](Fixture& f) { f.run.log = "12.5 V\r\n13.0 W\r\n"; }},
      {"a bare LF", [](Fixture& f) { f.run.log = "12.5 V\n13.0 V\r\n"; }},
      {"no log at all", [](Fixture& f) { f.run.log.reset(); }},
      {"the count on screen", [](Fixture& f) {
         f.run.screen = screenOf({{17, "    The test has been running 0 seconds and logged 2 entrys in the file."},
                                  {24, "                   PRESS THE ESCAPE KEY TO EXIT"}});
       }},
      {"the exit status", [](Fixture& f) { f.run.exitStatus = 1; }},
      {"stopped at the limit", [](Fixture& f) { f.run.exitStatus = 124; }},
      {"the script ran out on a running test", [](Fixture& f) { f.run.exitStatus = 125; }},
      {"a crash", [](Fixture& f) {
         f.run.exitStatus.reset();
         f.run.signal = 11;
       }},
      {"a diagnostic after a clean end", [](Fixture& f) { f.run.standardError = "k450demo: something\n"; }},
      {"a sanitizer report", [](Fixture& f) { f.run.standardError = "==1==ERROR: AddressSanitizer: heap-use-after-free"; }},
      {"a reply time-out though the reply came", [&](Fixture& f) { f.run.screen = errorScreen; }},
      {"the journal says another reply", [](Fixture& f) { f.run.journal->replace(f.run.journal->find("13.0"), 4, "13.1"); }},
      {"the journal ends a reply elsewhen", [](Fixture& f) { f.run.journal->replace(f.run.journal->find("1.153647"), 8, "1.153600"); }},
      {"the journal heard another request", [](Fixture& f) { f.run.journal->replace(f.run.journal->find("Y@"), 2, "Y#"); }},
      {"an earlier run's log overwritten", [](Fixture& f) { f.scenario.priorLog = "old\r\n"; }},
      {"a write to another port", [](Fixture& f) { *f.run.trace += "1.2 out 0x02fc 0x00\n"; }},
      {"an unreadable screen dump", [](Fixture& f) { f.run.screen = "x\n"; }},
  };
  for (const Case& c : cases) {
    Fixture f;
    c.spoil(f);
    EXPECT_FALSE(judge(f.scenario, f.run).passed()) << c.name;
  }
}

TEST(Judge, AcceptsEscapeOnTheMenuWhateverPortIsChosen) {
  Fixture f;
  f.scenario.keys = {{0.5, {"c"}}, {0.8, {"c"}}, {1.0, {"c"}}, {1.2, {"ESC"}}};
  // Starts from an empty run, so log is absent rather than empty. The difference counts: setting
  // it to "" below means a file was created, which fails without a test having run.
  f.run = RunOutput{};
  f.run.exitStatus = 0;
  f.run.screen = screenOf({});
  f.run.trace = "";
  const Verdict verdict = judge(f.scenario, f.run);
  EXPECT_TRUE(verdict.passed()) << verdict.problems.front();
  f.run.log = "";
  EXPECT_FALSE(judge(f.scenario, f.run).passed()) << "a log created without a test";
}

TEST(Judge, LetsATestThatNothingEndsRunToItsLimit) {
  Fixture f;
  f.scenario.keys = {{1.0, {"ENTER"}}};
  // Exit status 124 and its message pass only because the scenario has no Escape and says that its
  // script runs out; the last expectation clears that flag and the same run fails.
  f.scenario.scriptRunsOut = true;
  f.run.exitStatus = 124;
  f.run.standardError = "k450demo: stopped at the limit\n";
  EXPECT_TRUE(judge(f.scenario, f.run).passed());
  // The screen already shows 13.0 V while the log ends at 12.5 V. A run stopped at its limit may
  // be caught between drawing a reading and logging it.
  f.run.log = "12.5 V\r\n";
  EXPECT_TRUE(judge(f.scenario, f.run).passed()) << "drawn, not yet logged";
  f.scenario.scriptRunsOut = false;
  EXPECT_FALSE(judge(f.scenario, f.run).passed()) << "Escape was pressed";
}

TEST(Judge, AcceptsAnEarnedReplyTimeout) {
  Fixture f;
  std::string trace;
  carry("Y@\n", 1.01, "tx", trace);
  f.run.trace = trace;
  // No rx characters are in the trace and the journal marks the request unanswered, so the error
  // screen and the empty log are what must follow.
  f.run.journal = "1.011042 request 1 \"Y@\\n\" unanswered\n";
  f.run.log = "";
  f.run.screen = screenOf({{10, "                      ERROR: waiting for unit to reply."},
                           {12, "Seconds of Operation  0"},
                           {24, "                             PRESS ANY KEY TO EXIT"}});
  // Both endings are sound: 0, or 125 when the script has no key left for the error screen.
  // Standard error must fit the status, so it is set anew on each pass.
  for (int status : {0, 125}) {
    f.run.exitStatus = status;
    f.run.standardError = status == 125 ? "k450demo: waited 60 s for a key\n" : "";
    const Verdict verdict = judge(f.scenario, f.run);
    EXPECT_TRUE(verdict.passed()) << status << ": " << verdict.problems.front();
  }
}

}  // namespace
}  // namespace campaign
