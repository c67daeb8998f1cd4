// Our own account of what the program must do, written from its documented
// behaviour and never from its code, to judge a run against.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tools/k450campaign/records.h"
#include "tools/k450campaign/scenario.h"

namespace campaign {

// Where the menu leaves the operator: ESC quits, ENTER starts a test on the
// baud rate and port stepped to by then.
struct MenuOutcome {
  bool quits = false;
  bool starts = false;
  double enterTime = 0;
  std::uint32_t baud = 19200;
  int com = 1;
};
MenuOutcome menuOutcome(const std::vector<KeyGroup>& keys);

// The log line a reply read gives: its bytes before the first CR; the LF
// that ends a read and a NUL (which ends the formatted string) end it too,
// and it holds at most 49 characters.
std::string logLine(const std::string& read);

// The log lines of a file, each ended by CR LF; nullopt if a line is not.
std::optional<std::vector<std::string>> splitLog(const std::string& file);

struct LogMatch {
  bool matched = false;
  std::string problem;
  // Arrival times of the LFs that may have completed the last cycle; the
  // start of the test when there was none.
  std::vector<double> lastLineEnds;
};

// Whether `lines` are, in order, what the cycles read from `arrived` (the
// bytes reaching our UART), the k-th cycle's request first leaving at
// requestStarts[k]. A cycle's flush falls somewhere after the previous LF
// and before its request, so each cycle may start at any byte in between.
LogMatch matchLog(const std::vector<std::string>& lines, const std::vector<TimedByte>& arrived,
                  const std::vector<double>& requestStarts, double testStart);

// Why a time-out screen was not justified by the line, or nullopt. `lineEnd`
// is the earliest moment the failed cycle's wait can have begun;
// `characterTime` is how long one character takes on the line.
std::optional<std::string> unjustifiedTransmitTimeout(const std::vector<TimedByte>& sent, double lineEnd,
                                                      double characterTime);
std::optional<std::string> unjustifiedReplyTimeout(const std::vector<TimedByte>& sent,
                                                   const std::vector<TimedByte>& arrived, double lineEnd,
                                                   double characterTime);

}  // namespace campaign
