// What the poll-and-log test does over time and when it is stopped from
// outside: the reply time-out's window, the duration it reports, and the
// orderly end on a signal.
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/e2e/program_run.h"

namespace {

// Times, in seconds, of the trace lines that end with `event`.
std::vector<double> timesOf(const std::string& trace, const std::string& event) {
  std::vector<double> times;
  std::istringstream lines(trace);
  for (std::string line; std::getline(lines, line);) {
    if (line.size() > event.size() && line.compare(line.size() - event.size(), event.size(), event) == 0) {
      times.push_back(std::stod(line));
    }
  }
  return times;
}

std::string limitItem(double seconds) {
  char text[48];
  std::snprintf(text, sizeof text, "limit=%.6f", seconds);
  return text;
}

constexpr char kReplyTimeOut[] = "ERROR: waiting for unit to reply.";

// Whatever the calendar clock's phase (it follows the seed), the reply
// time-out comes more than 5 and at most 6 seconds after the request left.
TEST(PollTestTiming, ReplyTimeOutComesBetweenFiveAndSixSecondsAfterTheRequestLeft) {
  for (int seed : {1, 2, 3, 4, 5}) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    e2e::Sandbox sandbox;
    e2e::ProgramOptions options;
    options.machine = "seed=" + std::to_string(seed) + " com1=instrument:silent";
    options.keys = "at 0.1 ENTER\non 24 \"PRESS ANY KEY\" x\n";
    options.trace = true;
    const auto whole = e2e::runProgram(sandbox, options);
    ASSERT_EQ(whole.status, 0) << whole.errors;
    const auto requests = timesOf(whole.trace, " tx com1 0x0a");
    ASSERT_EQ(requests.size(), 1u);
    const double left = requests.front();

    // The same seed replays the same run, stopped just before and just after.
    options.trace = false;
    const std::string seedItems = options.machine;
    options.machine = seedItems + " " + limitItem(left + 4.99);
    const auto before = e2e::runProgram(sandbox, options);
    EXPECT_EQ(before.status, 124);
    EXPECT_EQ(before.row(10).find(kReplyTimeOut), std::string::npos) << before.row(10);
    options.machine = seedItems + " " + limitItem(left + 6.0);
    const auto after = e2e::runProgram(sandbox, options);
    EXPECT_EQ(after.status, 124);
    EXPECT_NE(after.row(10).find(kReplyTimeOut), std::string::npos) << after.row(10);
  }
}

// A key typed before the failure is still waiting when the screen's hold
// ends: the program ends right after the 2 seconds, not before, and the
// port is released only then.
TEST(PollTestTiming, ErrorScreenHoldsTwoSecondsWithAKeyAlreadyWaiting) {
  e2e::Sandbox sandbox;
  e2e::ProgramOptions options;
  options.machine = "seed=4 com1=instrument:silent";
  // The first cycle reads x; y waits through the failure.
  options.keys = "at 0.1 ENTER x y\n";
  options.trace = true;
  const auto run = e2e::runProgram(sandbox, options);
  ASSERT_EQ(run.status, 0) << run.errors;
  EXPECT_NE(run.row(10).find(kReplyTimeOut), std::string::npos) << run.row(10);
  const auto requests = timesOf(run.trace, " tx com1 0x0a");
  const auto closed = timesOf(run.trace, " lines com1 dtr=0 rts=0 cts=1 dsr=1 dcd=1 ri=0");
  ASSERT_EQ(requests.size(), 1u);
  ASSERT_EQ(closed.size(), 2u);  // at power-on, then when the port is released
  const double released = closed.back() - requests.front();
  // The time-out comes 5 to 6 s after the request, the hold adds 2 s.
  EXPECT_GT(released, 6.99);
  EXPECT_LT(released, 8.01);
}

// 1000 seconds into a test the instrument falls silent: the error screen
// gives the duration at the last reply, not at the failure 5 s later.
TEST(PollTestTiming, ErrorScreenShowsTheDurationAtTheLastReply) {
  e2e::Sandbox sandbox;
  e2e::ProgramOptions options;
  options.machine = "seed=3 com1=instrument:quit-after=101";
  options.args = {"10"};
  options.keys = "at 0.1 ENTER\non 24 \"PRESS ANY KEY\" x\n";
  options.trace = true;
  const auto run = e2e::runProgram(sandbox, options);
  ASSERT_EQ(run.status, 0) << run.errors;
  const auto opened = timesOf(run.trace, " lines com1 dtr=1 rts=1 cts=1 dsr=1 dcd=1 ri=0");
  const auto replies = timesOf(run.trace, " rx com1 0x0a");
  ASSERT_FALSE(opened.empty());
  ASSERT_EQ(replies.size(), 101u);
  const double lastReply = replies.back() - opened.front();
  ASSERT_GT(lastReply, 990.0);

  std::smatch shown;
  ASSERT_TRUE(std::regex_match(run.row(12), shown, std::regex("Seconds of Operation  ([0-9]+)"))) << run.row(12);
  const double seconds = std::stod(shown[1]);
  // Whole calendar seconds: within one second of the exact duration.
  EXPECT_LE(std::abs(seconds - lastReply), 1.0) << "last reply after " << lastReply << " s";
}

// Idle polls leap through virtual time, but never past a scripted key: the
// menu takes ENTER, and a pause ends on a key, within a few preemption steps
// of the key's time, whatever the seed.
TEST(PollTestTiming, ScriptedKeysAreTakenWhenTheyCome) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::string keys;
    double keyAt;
    std::string reaction;  // the trace event that answers the key
    bool first;            // its first occurrence, else its last
  };
  const Case cases[] = {
      {"menu ENTER opens the port", {}, "at 0.6 ENTER\nat 1.6 ESC\n", 0.6, " out 0x03fb 0x80", true},
      {"a key in a pause releases the port", {"1"}, "at 0.1 ENTER\nat 2.5 x\n", 2.5,
       " lines com1 dtr=0 rts=0 cts=1 dsr=1 dcd=1 ri=0", false},
  };
  for (const Case& c : cases) {
    for (int seed : {1, 2, 3, 4}) {
      SCOPED_TRACE(std::string(c.name) + ", seed " + std::to_string(seed));
      e2e::Sandbox sandbox;
      e2e::ProgramOptions options;
      options.machine = "seed=" + std::to_string(seed) + " com1=instrument:turnaround=0";
      options.args = c.args;
      options.keys = c.keys;
      options.trace = true;
      const auto run = e2e::runProgram(sandbox, options);
      ASSERT_EQ(run.status, 0) << run.errors;
      const auto times = timesOf(run.trace, c.reaction);
      ASSERT_FALSE(times.empty());
      const double reacted = c.first ? times.front() : times.back();
      EXPECT_GE(reacted, c.keyAt);
      EXPECT_LT(reacted, c.keyAt + 100e-6);
    }
  }
}

std::size_t linesIn(const std::string& log) {
  std::size_t lines = 0;
  for (std::size_t at = log.find("\r\n"); at != std::string::npos; at = log.find("\r\n", at + 2)) ++lines;
  return lines;
}

// A signal during the test: the port and the log are released, every line
// already logged is in the file, and the status is 128 + the signal.
TEST(PollTestSignals, StopSignalEndsTheTestInOrder) {
  for (int signo : {SIGTERM, SIGHUP, SIGINT}) {
    SCOPED_TRACE("signal " + std::to_string(signo));
    e2e::Sandbox sandbox;
    e2e::ProgramOptions options;
    options.machine = "seed=9";
    // A pause keeps the run going in virtual time while the signal is sent.
    options.args = {"1"};
    options.keys = "at 0.1 ENTER\n";
    options.whileRunning = [&](pid_t child) {
      // Waits for the test to be under way: three lines in the log.
      for (int tries = 0; tries < 6000; ++tries) {
        if (linesIn(sandbox.read("RDGLOG.TXT").value_or("")) >= 3) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
      ::kill(child, signo);
    };
    const auto run = e2e::runProgram(sandbox, options);
    EXPECT_FALSE(run.killedBySignal);
    EXPECT_EQ(run.status, 128 + signo) << run.errors;
    ASSERT_TRUE(run.log.has_value());
    const std::string& log = *run.log;
    ASSERT_GE(linesIn(log), 3u);
    EXPECT_EQ(log.substr(log.size() - 2), "\r\n");

    // The screen was dumped on the way out: the reply on row 5 is the last
    // line of the log, and row 17 counts the lines before it.
    std::smatch shown;
    ASSERT_TRUE(std::regex_match(run.row(17), shown, std::regex(".*logged ([0-9]+) entrys in the file\\.")))
        << run.row(17);
    EXPECT_EQ(linesIn(log), std::stoul(shown[1]) + 1);
    const std::string prefix = "    The DISPLAY's DATA is  ";
    ASSERT_EQ(run.row(5).rfind(prefix, 0), 0u) << run.row(5);
    const std::string lastLine = run.row(5).substr(prefix.size()) + "\r\n";
    EXPECT_EQ(log.substr(log.size() - lastLine.size()), lastLine);
  }
}

}  // namespace
