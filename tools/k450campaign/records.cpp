/*
 * Turns the text a run leaves behind into typed records. The trace and the journal pass line by
 * line through forEachLine to a parser, and a line that parser rejects goes to refuse, which
 * throws, so a caller gets the whole record or an exception. The screen dump is handled apart:
 * parseScreen answers nullopt when the text is not 25 ended rows, and readScreen then sorts the
 * screen by phrases expected on fixed rows. Nothing is kept between calls.
 */
#include "tools/k450campaign/records.h"

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <stdexcept>

namespace campaign {
namespace {

// Splits on spaces alone, a run of them counting as one gap. The views point into the caller's
// text and are valid as long as it is.
std::vector<std::string_view> words(std::string_view line) {
  std::vector<std::string_view> result;
  std::size_t at = 0;
  while (at < line.size()) {
    while (at < line.size() && line[at] == ' ') ++at;
    const std::size_t start = at;
    while (at < line.size() && line[at] != ' ') ++at;
    if (at > start) result.push_back(line.substr(start, at - start));
  }
  return result;
}

// Empty lines are skipped but still counted, so the number in an error matches the file: "a\n\nb"
// gives f("a", 1) and f("b", 3).
template <typename F>
void forEachLine(std::string_view text, F&& f) {
  std::size_t number = 0;
  while (!text.empty()) {
    // With no LF left, find gives npos and the minimum is the end of the text, so an unended last
    // line is still handed on.
    const std::size_t end = std::min(text.find('\n'), text.size());
    ++number;
    if (end > 0) f(text.substr(0, end), number);
    text.remove_prefix(std::min(end + 1, text.size()));
  }
}

[[noreturn]] void refuse(const char* what, std::size_t number, std::string_view line) {
  throw std::runtime_error(std::string(what) + " line " + std::to_string(number) + " unreadable: \"" +
                           std::string(line) + "\"");
}

// The number must fill the whole word: "1.5s" stops from_chars at the s and is refused.
double seconds(std::string_view word, const char* what, std::size_t number, std::string_view line) {
  double value = 0;
  const auto [end, error] = std::from_chars(word.data(), word.data() + word.size(), value);
  if (error != std::errc{} || end != word.data() + word.size()) refuse(what, number, line);
  return value;
}

// The prefix is checked and stepped over by hand, since from_chars takes none in base 16.
// `highest` guards the callers' narrowing casts: 0x1FF reads as 511 and is refused where 0xFF is
// the limit.
unsigned hex(std::string_view word, unsigned highest, const char* what, std::size_t number,
             std::string_view line) {
  unsigned value = 0;
  if (word.size() < 3 || word.substr(0, 2) != "0x") refuse(what, number, line);
  const auto [end, error] = std::from_chars(word.data() + 2, word.data() + word.size(), value, 16);
  if (error != std::errc{} || end != word.data() + word.size() || value > highest) {
    refuse(what, number, line);
  }
  return value;
}

// "com1" gives 0 and "com4" gives 3. The range check here is what keeps parseTrace's index inside
// the array of four ports.
int comIndex(std::string_view word, std::size_t number, std::string_view line) {
  if (word.size() != 4 || word.substr(0, 3) != "com" || word[3] < '1' || word[3] > '4') {
    refuse("trace", number, line);
  }
  return word[3] - '1';
}

bool contains(const std::string& row, std::string_view text) { return row.find(text) != std::string::npos; }

std::string trimmed(const std::string& row) {
  const std::size_t first = row.find_first_not_of(' ');
  return first == std::string::npos ? std::string() : row.substr(first);
}

}  // namespace

Trace parseTrace(std::string_view text) {
  Trace trace;
  forEachLine(text, [&](std::string_view line, std::size_t number) {
    const auto w = words(line);
    if (w.size() < 2) refuse("trace", number, line);
    const double time = seconds(w[0], "trace", number, line);
    ++trace.events;
    if (w[1] == "out" && w.size() == 4) {
      const auto address = static_cast<std::uint16_t>(hex(w[2], 0xFFFF, "trace", number, line));
      // Read for its check alone; the value written is not kept.
      hex(w[3], 0xFF, "trace", number, line);
      // A linear search keeps the addresses distinct and in the order of their first write.
      if (std::find(trace.portsWritten.begin(), trace.portsWritten.end(), address) == trace.portsWritten.end()) {
        trace.portsWritten.push_back(address);
      }
    } else if ((w[1] == "tx" || w[1] == "rx") && w.size() == 4) {
      PortTraffic& port = trace.com[static_cast<std::size_t>(comIndex(w[2], number, line))];
      const TimedByte byte{time, static_cast<std::uint8_t>(hex(w[3], 0xFF, "trace", number, line))};
      (w[1] == "tx" ? port.sent : port.received).push_back(byte);
    } else if (w[1] != "in" && w[1] != "int" && w[1] != "lines") {
      // An out, tx or rx without exactly four words falls through to here as well. The kinds in,
      // int and lines count as events, and the rest of their line is not looked at.
      refuse("trace", number, line);
    }
  });
  return trace;
}

Journal parseJournal(std::string_view text) {
  Journal journal;
  forEachLine(text, [&](std::string_view line, std::size_t number) {
    // The first and the last quote bound the bytes, so an escaped quote between them does not end
    // the text. A line with a single quote finds the same one twice and is refused.
    const std::size_t quote = line.find('"');
    const std::size_t close = line.rfind('"');
    if (quote == std::string_view::npos || close == quote) refuse("journal", number, line);
    const auto head = words(line.substr(0, quote));
    const std::string_view tail = line.substr(close + 1);
    if (head.size() != 3 || (tail != "" && tail != " unanswered")) refuse("journal", number, line);
    JournalEntry entry;
    entry.end = seconds(head[0], "journal", number, line);
    if (head[1] == "request") {
      entry.kind = JournalEntry::Kind::Request;
    } else if (head[1] == "noise") {
      entry.kind = JournalEntry::Kind::Noise;
    } else if (head[1] == "reply") {
      entry.kind = JournalEntry::Kind::Reply;
    } else if (head[1] == "mismatch") {
      entry.kind = JournalEntry::Kind::Mismatch;
    } else if (head[1] == "end") {
      entry.kind = JournalEntry::Kind::End;
    } else {
      refuse("journal", number, line);
    }
    const auto [end, error] = std::from_chars(head[2].data(), head[2].data() + head[2].size(), entry.number);
    if (error != std::errc{} || end != head[2].data() + head[2].size()) refuse("journal", number, line);
    // The tail is accepted after any kind, but answered becomes true for a request without it and
    // stays false for everything else.
    entry.answered = entry.kind == JournalEntry::Kind::Request && tail.empty();
    const std::string_view escaped = line.substr(quote + 1, close - quote - 1);
    // Undoes the escapes: the four characters Y@\n become the three bytes Y, @ and LF. An escape
    // not listed below is refused.
    for (std::size_t i = 0; i < escaped.size(); ++i) {
      if (escaped[i] != '\\') {
        entry.bytes += escaped[i];
        continue;
      }
      if (++i == escaped.size()) refuse("journal", number, line);
      switch (escaped[i]) {
        case 'r': entry.bytes += '\r'; break;
        case 'n': entry.bytes += '\n'; break;
        case '\\':
        case '"': entry.bytes += escaped[i]; break;
        case 'x':
          // Here i is on the x, and both digits must lie before the closing quote. For \x41 alone
          // the size is 4 and i is 1, so i + 2 = 3 still fits, and hex reads "0x41" as the byte A.
          if (i + 2 >= escaped.size()) refuse("journal", number, line);
          entry.bytes += static_cast<char>(hex("0x" + std::string(escaped.substr(i + 1, 2)), 0xFF, "journal",
                                               number, line));
          // Moves to the second digit; the loop's own increment then leaves it.
          i += 2;
          break;
        default: refuse("journal", number, line);
      }
    }
    journal.push_back(std::move(entry));
  });
  return journal;
}

bool Screen::blank() const {
  return std::all_of(rows.begin(), rows.end(), [](const std::string& row) { return row.empty(); });
}

std::optional<Screen> parseScreen(std::string_view text) {
  Screen screen;
  std::size_t row = 0;
  while (!text.empty()) {
    // Checked before the row is stored, so a 26th row is turned down instead of written past the
    // array.
    if (row == 25) return std::nullopt;
    const std::size_t end = text.find('\n');
    // The last row needs its LF too, so a dump cut off in the middle of a row gives nullopt.
    if (end == std::string_view::npos) return std::nullopt;
    screen.rows[row++] = std::string(text.substr(0, end));
    text.remove_prefix(end + 1);
  }
  if (row != 25) return std::nullopt;
  return screen;
}

const char* screenKindName(ScreenKind kind) {
  switch (kind) {
    case ScreenKind::Menu: return "menu";
    case ScreenKind::Test: return "test";
    case ScreenKind::Cleared: return "cleared";
    case ScreenKind::Error: return "error";
    case ScreenKind::OpenFailure: return "open-failure";
    case ScreenKind::Other: break;
  }
  return "other";
}

ScreenReading readScreen(const Screen& screen) {
  ScreenReading reading;
  // The first match wins. Error and Test both look at row 24, for different phrases, and Error
  // also needs its text on row 12. Rows are numbered from 1 here, as in Screen::row.
  if (screen.blank()) {
    reading.kind = ScreenKind::Cleared;
  } else if (contains(screen.row(15), "ERROR: unable to open serial port.")) {
    reading.kind = ScreenKind::OpenFailure;
  } else if (contains(screen.row(24), "PRESS ANY KEY TO EXIT") &&
             contains(screen.row(12), "Seconds of Operation")) {
    reading.kind = ScreenKind::Error;
    reading.errorText = trimmed(screen.row(10));
  } else if (contains(screen.row(21), "Press ENTER to begin testing")) {
    reading.kind = ScreenKind::Menu;
  } else if (contains(screen.row(24), "PRESS THE ESCAPE KEY TO EXIT")) {
    reading.kind = ScreenKind::Test;
    constexpr std::string_view kLogged = " and logged ";
    const std::string& status = screen.row(17);
    const std::size_t at = status.find(kLogged);
    if (at != std::string::npos) {
      char* end = nullptr;
      const char* digits = status.c_str() + at + kLogged.size();
      // strtoull stops at the first character that is no digit, at the latest at the string's
      // closing NUL: " and logged 12 lines" gives 12. If it read nothing, end equals digits and
      // logged stays empty, which differs from a count of 0.
      const unsigned long long count = std::strtoull(digits, &end, 10);
      if (end != digits) reading.logged = count;
    }
  }
  return reading;
}

}  // namespace campaign
