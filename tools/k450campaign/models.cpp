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

namespace {

// Where each read that begins at a given byte ends, found once for the
// whole trace: the log holds thousands of lines, and a cycle may begin at any
// byte of a wide window.
class ArrivedIndex {
 public:
  explicit ArrivedIndex(const std::vector<TimedByte>& arrived)
      : arrived_(arrived), nextLf_(arrived.size() + 1), nextEnd_(arrived.size() + 1) {
    const std::size_t n = arrived.size();
    nextLf_[n] = nextEnd_[n] = n;
    for (std::size_t i = n; i-- > 0;) {
      const std::uint8_t byte = arrived[i].value;
      nextLf_[i] = byte == '\n' ? i : nextLf_[i + 1];
      nextEnd_[i] = byte == '\n' || byte == '\r' || byte == 0 ? i : nextEnd_[i + 1];
    }
  }

  std::size_t size() const { return arrived_.size(); }
  double timeOf(std::size_t i) const { return arrived_[i].time; }
  // The first byte that arrived after `time`.
  std::size_t after(double time) const {
    return static_cast<std::size_t>(
        std::upper_bound(arrived_.begin(), arrived_.end(), time,
                         [](double t, const TimedByte& byte) { return t < byte.time; }) -
        arrived_.begin());
  }
  // Whether a read beginning at `start` reaches an LF at all.
  bool completes(std::size_t start) const { return nextLf_[start] < arrived_.size(); }
  double lineEnd(std::size_t start) const { return arrived_[nextLf_[start]].time; }
  bool gives(std::size_t start, const std::string& line) const {
    if (std::min(nextEnd_[start] - start, kLogLineLimit) != line.size()) return false;
    for (std::size_t i = 0; i < line.size(); ++i) {
      if (arrived_[start + i].value != static_cast<std::uint8_t>(line[i])) return false;
    }
    return true;
  }
  std::string lineAt(std::size_t start) const {
    std::string read;
    for (std::size_t i = start; i <= nextLf_[start] && read.size() < kReadLimit; ++i) {
      read += static_cast<char>(arrived_[i].value);
    }
    return logLine(read);
  }

 private:
  const std::vector<TimedByte>& arrived_;
  std::vector<std::size_t> nextLf_;
  std::vector<std::size_t> nextEnd_;
};

// Calls `visit` on each byte a cycle may begin to read at, in order, each
// once: the first after each possible end of the cycle before, and any byte
// from the earliest of those up to the last that arrived before its request
// began to leave.
template <typename Visit>
void forEachCycleStart(const ArrivedIndex& index, const std::vector<double>& ends, double requestStart,
                       Visit visit) {
  const std::size_t earliest = index.after(ends.front());
  const std::size_t beforeRequest = std::min(index.after(requestStart), index.size());
  std::size_t next = earliest;
  for (; next <= beforeRequest && next < index.size(); ++next) visit(next);
  if (next >= index.size()) return;
  // An end before the last byte visited above begins a read visited there.
  auto end = next > earliest ? std::lower_bound(ends.begin(), ends.end(), index.timeOf(next - 1)) : ends.begin();
  for (; end != ends.end(); ++end) {
    const std::size_t start = index.after(*end);
    if (start >= next && start < index.size()) {
      visit(start);
      next = start + 1;
    }
  }
}

}  // namespace

LogMatch matchLog(const std::vector<std::string>& lines, const std::vector<TimedByte>& arrived,
                  const std::vector<double>& requestStarts, double testStart) {
  LogMatch result;
  const ArrivedIndex index(arrived);
  std::vector<double> ends = {testStart};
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
    std::vector<double> next;
    forEachCycleStart(index, ends, requestStart, [&](std::size_t start) {
      if (index.completes(start) && index.gives(start, lines[k])) next.push_back(index.lineEnd(start));
    });
    if (next.empty()) {
      std::set<std::string> candidates;
      forEachCycleStart(index, ends, requestStart, [&](std::size_t start) {
        if (index.completes(start)) candidates.insert(index.lineAt(start));
      });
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
    // Ascending already: a later start ends at the same LF or a later one.
    next.erase(std::unique(next.begin(), next.end()), next.end());
    ends = std::move(next);
  }
  result.matched = true;
  result.lastLineEnds = ends;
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
