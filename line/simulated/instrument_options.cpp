/*
 * Turns one option text into a change to InstrumentOptions through a table whose entries each
 * carry a function that stores the setting. applyInstrumentOption splits the text, finds the entry
 * by name, settles whether a value is due and calls that function, which passes the value through
 * number, path or frame where there is one. Failures end in refuse, which throws with the forms
 * read back from the same table. Values are checked in full before anything is stored, so a
 * refused option leaves the settings as they were.
 */
#include "line/simulated/instrument_options.h"

#include <cctype>
#include <charconv>
#include <string>

#include "runtime/bounded_input.h"

namespace line {
namespace {

// Declared ahead because refuse needs it, while its definition reads kTable, whose functions lead
// back to refuse.
std::string acceptedForms();

// Never returns, so the checks that call it need no return of their own: code after a check can
// rely on it having passed.
[[noreturn]] void refuse(std::string_view option, std::string_view why) {
  throw InstrumentOptionError("instrument option " + runtime::quotedPrefix(option) + ": " +
                              std::string(why) + " (accepted: " + acceptedForms() + ")");
}

std::uint32_t number(std::string_view option, std::string_view value, std::uint32_t low,
                     std::uint32_t high) {
  std::uint32_t result = 0;
  const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), result);
  // from_chars stops at the first character that is no digit: "20ms" gives 20 with `end` at the m,
  // so `end` must have reached the end of the value. A number too big for 32 bits comes back as an
  // error, not wrapped. Both bounds are included.
  if (value.empty() || error != std::errc{} || end != value.data() + value.size() || result < low ||
      result > high) {
    refuse(option, "expected a whole number from " + std::to_string(low) + " to " + std::to_string(high));
  }
  return result;
}

std::string path(std::string_view option, std::string_view value) {
  // An empty path in the options means no file was asked for, so "journal=" is refused rather than
  // taken as the default.
  if (value.empty()) refuse(option, "expected a file path");
  return std::string(value);
}

void frame(InstrumentOptions& options, std::string_view option, std::string_view value) {
  if (value.size() != 3) refuse(option, "expected a frame such as 8n1");
  const char data = value[0];
  // tolower is undefined for negative values, which a plain char may hold; hence the cast. "7E2"
  // becomes 7 data bits, 'e' and 2 stop bits.
  const char parity = static_cast<char>(std::tolower(static_cast<unsigned char>(value[1])));
  const char stop = value[2];
  if (data < '5' || data > '8') refuse(option, "data bits must be 5 to 8");
  if (std::string_view("neoms").find(parity) == std::string_view::npos) {
    refuse(option, "parity must be n, e, o, m or s");
  }
  if (stop != '1' && stop != '2') refuse(option, "stop bits must be 1 or 2");
  options.dataBits = data - '0';
  options.parity = parity;
  options.stopBits = stop - '0';
}

using O = InstrumentOptions;
using V = std::string_view;

// An empty second field marks a flag, whose function ignores its value. drop starts at 1 because a
// stored 0 means no dropping; quit-after may be 0, since its optional tells that from unset.
constexpr InstrumentOptionEntry kTable[] = {
    {"baud", "N", "its baud rate (default 19200)", false,
     [](O& o, V option, V value) { o.baud = number(option, value, 50, 921600); }},
    {"frame", "8n1", "data bits 5-8, parity n/e/o/m/s, stop bits 1 or 2", false,
     [](O& o, V option, V value) { frame(o, option, value); }},
    {"turnaround", "MS", "from the end of a request to the reply (default 20)", false,
     [](O& o, V option, V value) { o.turnaroundMs = number(option, value, 0, 60000); }},
    {"replies", "PATH", "one reply per line, in turn (escapes \\r \\n \\0 \\\\ \\xHH)", false,
     [](O& o, V option, V value) { o.repliesPath = path(option, value); }},
    {"journal", "PATH", "a line per request and reply heard and said, timed", false,
     [](O& o, V option, V value) { o.journalPath = path(option, value); }},
    {"silent", "", "never answers", true, [](O& o, V, V) { o.silent = true; }},
    {"cts-off", "", "holds the other side's CTS off", true, [](O& o, V, V) { o.ctsOff = true; }},
    {"lf-only", "", "ends replies with LF alone", true, [](O& o, V, V) { o.lfOnly = true; }},
    {"long", "", "80-character replies", true, [](O& o, V, V) { o.longLines = true; }},
    {"flood", "", "8000 bytes with no LF before the last", true, [](O& o, V, V) { o.flood = true; }},
    {"garbage", "", "random bytes, NUL, XON, XOFF and 0xFF among them", true,
     [](O& o, V, V) { o.garbage = true; }},
    {"drop", "N", "ignores every Nth request", true,
     [](O& o, V option, V value) { o.dropEvery = number(option, value, 1, 1000000); }},
    {"quit-after", "N", "silent after N replies", true,
     [](O& o, V option, V value) { o.quitAfter = number(option, value, 0, 1000000000); }},
    {"busy", "MS", "holds the other side's CTS off for MS after each reply", true,
     [](O& o, V option, V value) { o.busyMs = number(option, value, 0, 60000); }},
};

std::string acceptedForms() {
  std::string forms;
  for (const InstrumentOptionEntry& entry : kTable) {
    if (!forms.empty()) forms += ", ";
    forms += entry.name;
    if (!entry.value.empty()) forms += "=" + std::string(entry.value);
  }
  return forms;
}

}  // namespace

std::span<const InstrumentOptionEntry> instrumentOptionTable() { return kTable; }

void applyInstrumentOption(InstrumentOptions& options, std::string_view option) {
  const std::size_t equals = option.find('=');
  // Without '=' the position is npos and substr takes the whole text. Only the first '=' splits:
  // "journal=a=b" names the file "a=b".
  const std::string_view name = option.substr(0, equals);
  const bool hasValue = equals != std::string_view::npos;
  const std::string_view value = hasValue ? option.substr(equals + 1) : std::string_view{};
  if (name.empty()) refuse(option, "empty option");
  for (const InstrumentOptionEntry& entry : kTable) {
    if (name != entry.name) continue;
    // The '=' decides, not what follows it: "silent=" is refused here, while "baud=" passes both
    // checks and is refused by number.
    if (entry.value.empty() && hasValue) refuse(option, "takes no value");
    if (!entry.value.empty() && !hasValue) refuse(option, "needs a value: " + std::string(name) + "=" + std::string(entry.value));
    entry.apply(options, option, value);
    return;
  }
  refuse(option, "unknown option");
}

}  // namespace line
