// Runs the real program on one scenario, as a child process in a
// directory of its own, and collects what it left.
#pragma once

#include <string>

#include "tools/k450campaign/scenario.h"
#include "tools/k450campaign/verdict.h"

namespace campaign {

struct RunSettings {
  std::string program;         // path of k450demo
  double watchdogSeconds = 600;  // real time; only a run that hangs meets it
  std::string moreItems;         // appended to the scenario's machine description
};

// Writes the scenario's files into `dir` (which must exist), runs the
// program there and reads back its output.
RunOutput runScenario(const Scenario& scenario, const std::string& dir, const RunSettings& settings);

// The shell command that runs the program on a scenario already written to
// `dir`, for a person to replay a failure by hand.
std::string commandLine(const Scenario& scenario, const std::string& dir, const std::string& program);

}  // namespace campaign
