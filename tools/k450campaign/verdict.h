// Judges one finished run against its scenario.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tools/k450campaign/records.h"
#include "tools/k450campaign/scenario.h"

namespace campaign {

// What a run left: its exit and the files it wrote (nullopt: not written).
struct RunOutput {
  std::optional<int> exitStatus;  // nullopt: ended by a signal
  int signal = 0;
  bool hung = false;  // killed by the campaign's watchdog
  std::string standardError;
  std::optional<std::string> screen;
  std::optional<std::string> trace;
  std::optional<std::string> journal;
  std::optional<std::string> log;
};

struct Verdict {
  std::vector<std::string> problems;
  ScreenKind finalScreen = ScreenKind::Other;
  std::size_t linesLogged = 0;
  std::uint64_t traceHash = 0;
  bool passed() const { return problems.empty(); }
};

Verdict judge(const Scenario& scenario, const RunOutput& run);

// FNV-1a, 64 bits: the fingerprint of a trace.
std::uint64_t fingerprint(const std::string& bytes);

}  // namespace campaign
