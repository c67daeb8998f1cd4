// What a run leaves behind, read back: the machine trace, the instrument's
// journal and the screen dump.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace campaign {

// A character on a line at the end of its stop bit, seconds since start.
struct TimedByte {
  double time = 0;
  std::uint8_t value = 0;
};

// The trace of one COM port: what left our UART and what reached it.
struct PortTraffic {
  std::vector<TimedByte> sent;
  std::vector<TimedByte> received;
};

struct Trace {
  std::array<PortTraffic, 4> com;   // COM1..COM4
  std::vector<std::uint16_t> portsWritten;  // every distinct address written
  std::size_t events = 0;
};

// Throws std::runtime_error naming the line it cannot read.
Trace parseTrace(std::string_view text);

// The instrument's journal, a line per thing it heard or said:
//   T request N "Y@\n" [unanswered]   T noise 0 "..."   T reply N "...\r\n"
// and a script's: T mismatch LINE "..." (what came instead of that line's
// request), T end LINE "..." (what came after the script).
// T is when its last byte's stop bit ended; bytes are escaped as \r, \n,
// a doubled backslash, \" and \xHH.
struct JournalEntry {
  enum class Kind { Request, Noise, Reply, Mismatch, End };
  Kind kind = Kind::Request;
  double end = 0;
  std::uint32_t number = 0;
  std::string bytes;
  bool answered = false;
};
using Journal = std::vector<JournalEntry>;
Journal parseJournal(std::string_view text);

// 25 rows of text as the screen dump holds them (UTF-8, blanks trimmed).
struct Screen {
  std::array<std::string, 25> rows;

  const std::string& row(int number) const { return rows[static_cast<std::size_t>(number - 1)]; }
  bool blank() const;
};
std::optional<Screen> parseScreen(std::string_view text);

enum class ScreenKind { Menu, Test, Cleared, Error, OpenFailure, Other };
const char* screenKindName(ScreenKind kind);

struct ScreenReading {
  ScreenKind kind = ScreenKind::Other;
  std::string errorText;                 // Error: the text of row 10, trimmed
  std::optional<std::uint64_t> logged;   // Test: the count of row 17
};
ScreenReading readScreen(const Screen& screen);

}  // namespace campaign
