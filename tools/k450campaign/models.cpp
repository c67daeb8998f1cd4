#include "tools/k450campaign/models.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <limits>
#include <set>

namespace campaign {
namespace {

constexpr double kTimeout = 5.0;  // a wait fails after more than 5 seconds
constexpr std::size_t kReadLimit = 50;
// A read of 50 bytes holds no CR; its line is cut to the 49 characters the
// line buffer holds.
constexpr std::size_t kLogLineLimit = 49;

std::string printable(const std::string& bytes) {
  std::string text;
  for (char c : bytes) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte >= 0x20 && byte < 0x7F && byte != '\\') {
      text += c;
    } else {
      char escape[8];
      std::snprintf(escape, sizeof escape, "\\x%02x", byte);
      text += escape;
    }
  }
  return text;
}

std::string at(double time) {
  char text[32];
  std::snprintf(text, sizeof text, "%.6f", time);
  return text;
}

// The failed cycle's request: the last one sent, since nothing is sent after
// a time-out, provided it began to leave after the line that ended the cycle
// before (else that cycle's request was the last). Trace times are stop-bit
// ends, so a request still on the wire when that line arrived has a later
// time than the line, yet belongs to the cycle the line ended.
std::optional<std::size_t> failedRequest(const std::vector<TimedByte>& sent, double lineEnd, double characterTime) {
  std::size_t i = sent.size();
  while (i > 0 && sent[i - 1].value != 'Y') --i;
  if (i == 0 || sent[i - 1].time - characterTime <= lineEnd) return std::nullopt;
  return i - 1;
}

}  // namespace

MenuOutcome menuOutcome(const std::vector<KeyGroup>& keys) {
  MenuOutcome menu;
  for (const KeyGroup& group : keys) {
    std::string bytes;
    for (const std::string& key : group.keys) bytes += dosBytes(key);
    for (char c : bytes) {
      const int upper = std::toupper(static_cast<unsigned char>(c));
      // A step flushes the keyboard: the rest of the group is lost.
      if (upper == 'B') {
        menu.baud = menu.baud == 19200 ? 1200 : menu.baud * 2;
        break;
      }
      if (upper == 'C') {
        menu.com = menu.com == 4 ? 1 : menu.com + 1;
        break;
      }
      if (c == 27) {
        menu.quits = true;
        return menu;
      }
      if (c == 13) {
        menu.starts = true;
        menu.enterTime = group.at;
        return menu;
      }
    }
  }
  return menu;
}

std::string logLine(const std::string& read) {
  const std::size_t end = read.find_first_of(std::string("\r\n\0", 3));
  return read.substr(0, std::min(end, kLogLineLimit));
}

std::optional<std::vector<std::string>> splitLog(const std::string& file) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < file.size()) {
    const std::size_t end = file.find("\r\n", start);
    if (end == std::string::npos) return std::nullopt;
    const std::string line = file.substr(start, end - start);
    if (line.find_first_of("\r\n") != std::string::npos) return std::nullopt;
    lines.push_back(line);
    start = end + 2;
  }
  return lines;
}

LogMatch matchLog(const std::vector<std::string>& lines, const std::vector<TimedByte>& arrived,
                  const std::vector<double>& requestStarts, double testStart) {
  LogMatch result;
  std::set<double> ends = {testStart};
  for (std::size_t k = 0; k < lines.size(); ++k) {
    // The last cycle may finish on the rest of an earlier reply before its
    // own request has left the wire, and the program then end; any other
    // cycle's request left before the next cycle began.
    const bool last = k + 1 == lines.size();
    if (k > requestStarts.size() || (k == requestStarts.size() && !last)) {
      result.problem = "log line " + std::to_string(k + 1) + " has no request before it";
      return result;
    }
    const double requestStart =
        k < requestStarts.size() ? requestStarts[k] : std::numeric_limits<double>::infinity();
    std::set<double> next;
    std::set<std::string> candidates;
    for (double end : ends) {
      // The flush is after `end` and before the request's first character.
      std::size_t first = 0;
      while (first < arrived.size() && arrived[first].time <= end) ++first;
      for (std::size_t start = first; start < arrived.size(); ++start) {
        if (start > first && arrived[start - 1].time > requestStart) break;
        std::size_t lf = start;
        while (lf < arrived.size() && arrived[lf].value != '\n') ++lf;
        if (lf == arrived.size()) break;
        std::string read;
        for (std::size_t i = start; i <= lf && read.size() < kReadLimit; ++i) {
          read += static_cast<char>(arrived[i].value);
        }
        const std::string line = logLine(read);
        candidates.insert(line);
        if (line == lines[k]) next.insert(arrived[lf].time);
      }
    }
    if (next.empty()) {
      result.problem = "log line " + std::to_string(k + 1) + " \"" + printable(lines[k]) +
                       "\" is no reply the line carried then (request at " + at(requestStart) + "s;";
      int shown = 0;
      for (const std::string& candidate : candidates) {
        if (shown++ == 4) break;
        result.problem += " \"" + printable(candidate) + "\"";
      }
      result.problem += shown == 0 ? " no complete line arrived)" : " would fit)";
      return result;
    }
    ends = std::move(next);
  }
  result.matched = true;
  result.lastLineEnds.assign(ends.begin(), ends.end());
  return result;
}

std::optional<std::string> unjustifiedTransmitTimeout(const std::vector<TimedByte>& sent, double lineEnd,
                                                      double characterTime) {
  // The wait began after lineEnd, so it failed after lineEnd + 5 s; a request
  // whose last character had left before then had left its queue before.
  const auto first = failedRequest(sent, lineEnd, characterTime);
  if (!first) return std::nullopt;
  for (std::size_t i = *first; i < sent.size(); ++i) {
    if (sent[i].value != '\n') continue;
    if (sent[i].time < lineEnd + kTimeout) {
      return "transmit time-out, but the request had left at " + at(sent[i].time) + "s, less than 5 s after " +
             at(lineEnd) + "s";
    }
    break;
  }
  return std::nullopt;
}

std::optional<std::string> unjustifiedReplyTimeout(const std::vector<TimedByte>& sent,
                                                   const std::vector<TimedByte>& arrived, double lineEnd,
                                                   double characterTime) {
  const auto first = failedRequest(sent, lineEnd, characterTime);
  if (!first) return "reply time-out, but the request never left";
  std::size_t last = *first;
  while (last < sent.size() && sent[last].value != '\n') ++last;
  if (last >= sent.size()) return "reply time-out, but the request never left";
  // The request's LF entered the UART at most a few characters before it
  // left, and that is when the wait began; a received character reaches the
  // queue within the FIFO's time-out of four characters. The flush came
  // before the request's first character began.
  const double flushBefore = sent[*first].time - characterTime;
  const double deadline = sent[last].time - 4 * characterTime + kTimeout - 6 * characterTime;
  for (const TimedByte& byte : arrived) {
    if (byte.value == '\n' && byte.time > flushBefore && byte.time < deadline) {
      return "reply time-out, but an LF arrived at " + at(byte.time) + "s, after the request began to leave at " +
             at(flushBefore) + "s and before " + at(deadline) + "s";
    }
  }
  return std::nullopt;
}

}  // namespace campaign
