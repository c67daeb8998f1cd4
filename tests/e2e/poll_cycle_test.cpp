// The poll cycle against an instrument that answers at once keeps up with
// the line, in simulation mode where time is exact: no cycle takes longer
// than the wire time of request and reply plus the receive time-out the
// reply's tail waits for. A poll that waited where the program only passes
// by (the clock readings of a pause of zero) would add its wait to every
// cycle.
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include "tests/e2e/program_run.h"

namespace {

// Times of the trace lines that end with `event`.
std::vector<double> timesOf(const std::string& trace, const std::string& event) {
  std::vector<double> times;
  std::istringstream lines(trace);
  for (std::string line; std::getline(lines, line);) {
    if (line.size() > event.size() && line.ends_with(event)) times.push_back(std::stod(line));
  }
  return times;
}

TEST(PollCycle, EachCycleEndsWithinTheWireTimeOfTheLine) {
  struct Case {
    int baud;
    int presses;  // of B on the menu, from 19200
  };
  for (const Case& c : {Case{1200, 1}, Case{9600, 4}, Case{19200, 0}}) {
    SCOPED_TRACE(std::to_string(c.baud) + " baud");
    e2e::Sandbox sandbox;
    e2e::ProgramOptions options;
    options.machine = "seed=5 com1=instrument:turnaround=0,baud=" + std::to_string(c.baud);
    for (int i = 0; i < c.presses; ++i) options.keys += "at 0." + std::to_string(i + 1) + " B\n";
    options.keys += "at 0.6 ENTER\nat 3.6 ESC\n";
    options.trace = true;
    const auto run = e2e::runProgram(sandbox, options);
    ASSERT_EQ(run.status, 0) << run.errors;
    ASSERT_TRUE(run.log.has_value());
    // The longest reply as logged, with its CR LF back.
    std::size_t lines = 0;
    std::size_t longest = 0;
    std::istringstream log(*run.log);
    for (std::string line; std::getline(log, line); ++lines) longest = std::max(longest, line.size() + 1);
    ASSERT_GT(lines, 10u);
    const double limit = (3 + static_cast<double>(longest) + 4) * 10.0 / c.baud;
    const auto requests = timesOf(run.trace, " tx com1 0x59");
    ASSERT_EQ(requests.size(), lines);
    for (std::size_t i = 1; i < requests.size(); ++i) {
      EXPECT_LE(requests[i] - requests[i - 1], limit + 0.0005) << "cycle " << i;
    }
  }
}

}  // namespace
