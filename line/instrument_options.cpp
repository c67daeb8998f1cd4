/*
 * Parses one option, a bare name or name=value, into an InstrumentOptions. applyInstrumentOption
 * first tries the table of flags that take no value, then the names that need one, with number and
 * frame checking what was given. Every rejection goes through refuse, which throws, and a field is
 * written only once its value has passed, so a refused option changes nothing. A repeated option
 * overwrites the earlier setting.
 */
#include "line/instrument_options.h"

#include <cctype>
#include <charconv>
#include <string>

namespace line {
namespace {

// Nothing ties this text to the names matched below, so a new option has to be added here as well.
constexpr const char* kAccepted =
    "baud=N, frame=8n1 (data bits 5-8, parity n/e/o/m/s, stop bits 1 or 2), turnaround=MS, "
    "replies=PATH, silent, cts-off, lf-only, long, flood, garbage, drop=N, quit-after=N, busy=MS, journal=PATH";

// Callers rely on this not returning: frame indexes value[0] to value[2] right after its size
// check.
[[noreturn]] void refuse(std::string_view option, std::string_view why) {
  throw InstrumentOptionError("instrument option \"" + std::string(option) + "\": " +
                              std::string(why) + " (accepted: " + kAccepted + ")");
}

std::uint32_t number(std::string_view option, std::string_view value, std::uint32_t low,
                     std::uint32_t high) {
  std::uint32_t result = 0;
  const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), result);
  // from_chars stops at the first character that is not a digit, so "9600x" parses as 9600 and is
  // caught only by the end check. A sign or leading blank fails to parse, and a number too big for
  // 32 bits sets error.
  if (value.empty() || error != std::errc{} || end != value.data() + value.size() || result < low ||
      result > high) {
    refuse(option, "expected a whole number from " + std::to_string(low) + " to " + std::to_string(high));
  }
  return result;
}

void frame(InstrumentOptions& options, std::string_view option, std::string_view value) {
  if (value.size() != 3) refuse(option, "expected a frame such as 8n1");
  const char data = value[0];
  // tolower needs a value in unsigned char range, hence the cast. "8N1" is accepted and stored as
  // 'n'.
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

}  // namespace

void applyInstrumentOption(InstrumentOptions& options, std::string_view option) {
  const std::size_t equals = option.find('=');
  // Without '=' the whole option is the name. Only the first '=' splits, so "replies=a=b" keeps
  // "a=b" as its path.
  const std::string_view name = option.substr(0, equals);
  const bool hasValue = equals != std::string_view::npos;
  const std::string_view value = hasValue ? option.substr(equals + 1) : std::string_view{};

  struct Flag {
    std::string_view name;
    bool InstrumentOptions::*field;
  };
  static constexpr Flag kFlags[] = {
      {"silent", &InstrumentOptions::silent}, {"cts-off", &InstrumentOptions::ctsOff},
      {"lf-only", &InstrumentOptions::lfOnly}, {"long", &InstrumentOptions::longLines},
      {"flood", &InstrumentOptions::flood},   {"garbage", &InstrumentOptions::garbage},
  };
  for (const Flag& flag : kFlags) {
    if (name != flag.name) continue;
    // This tests for the '=' and not for text after it, so "silent=" is refused too.
    if (hasValue) refuse(option, "takes no value");
    options.*flag.field = true;
    return;
  }

  if (!hasValue) refuse(option, name.empty() ? "empty option" : "unknown option or missing value");
  if (name == "baud") {
    options.baud = number(option, value, 50, 921600);
  } else if (name == "frame") {
    frame(options, option, value);
  } else if (name == "turnaround") {
    options.turnaroundMs = number(option, value, 0, 60000);
  } else if (name == "replies") {
    if (value.empty()) refuse(option, "expected a file path");
    options.repliesPath = std::string(value);
  } else if (name == "busy") {
    options.busyMs = number(option, value, 0, 60000);
  } else if (name == "journal") {
    if (value.empty()) refuse(option, "expected a file path");
    options.journalPath = std::string(value);
  } else if (name == "drop") {
    options.dropEvery = number(option, value, 1, 1000000);
  } else if (name == "quit-after") {
    options.quitAfter = number(option, value, 0, 1000000000);
  } else {
    refuse(option, "unknown option");
  }
}

}  // namespace line
