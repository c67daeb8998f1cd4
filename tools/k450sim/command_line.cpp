/*
 * Turns the argument list into a SimOptions, and writes the help text from the same table that
 * drives the parsing. The parser looks each name up in kTable and calls that entry's apply
 * function; a name not found there goes to the instrument's own option parser. Rules that span
 * several options are checked once the whole list has been read, so the order of arguments does
 * not matter to them. What cannot be accepted is thrown as UsageError, with the text for the user
 * in it.
 */
#include "tools/k450sim/command_line.h"

#include <charconv>
#include <string_view>

#include "runtime/bounded_input.h"

namespace tools {
namespace {

// HOST:PORT, the host possibly in brackets ([::1]:7000).
void parseListen(std::string_view option, std::string_view text, SimOptions& options) {
  // The last colon divides host from port, so the colons of an IPv6 address stay with the host:
  // "[::1]:7000" gives "[::1]" and "7000", and the brackets then come off to leave "::1".
  const std::size_t colon = text.rfind(':');
  if (colon == std::string_view::npos || colon == 0) {
    throw UsageError(std::string(option) + ": expected HOST:PORT, got " + runtime::quotedPrefix(text));
  }
  std::string_view host = text.substr(0, colon);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    host = host.substr(1, host.size() - 2);
  }
  const std::string_view port = text.substr(colon + 1);
  unsigned value = 0;
  const auto [end, error] = std::from_chars(port.data(), port.data() + port.size(), value);
  // The whole text must be digits: from_chars reports an error on an empty port and stops short on
  // "80x". The range check comes before the cast to 16 bits, which would otherwise turn 65536 into
  // 0.
  if (error != std::errc() || end != port.data() + port.size() || value > 65535) {
    throw UsageError(std::string(option) + ": bad port " + runtime::quotedPrefix(port));
  }
  options.host = host;
  options.port = static_cast<std::uint16_t>(value);
}

// The options that say where to answer, as a list: "--pty, --tty PATH or
// --listen HOST:PORT".
std::string whereOptions(bool withValues, std::string_view lastJoin);

// Refuses a second place to answer even when it repeats the first, as in "--pty --pty", because it
// looks only at whether one has been set.
void setWhere(SimOptions& options, SimOptions::Where where) {
  if (options.where != SimOptions::Where::Unset) {
    throw UsageError("give only one of " + whereOptions(false, " and "));
  }
  options.where = where;
}

using S = SimOptions;
using Section = SimOptionEntry::Section;

// The order here is the order in the usage line and the help. An entry with an empty value text is
// a flag: the parser refuses it a "=value" and calls apply with an empty string. The lambdas
// capture nothing, which lets them be plain function pointers.
constexpr SimOptionEntry kTable[] = {
    {"pty", "", "makes a pty and prints its path on standard output", Section::Where,
     [](S& o, const std::string&) { setWhere(o, S::Where::Pty); }},
    {"tty", "PATH", "a host serial device", Section::Where,
     [](S& o, const std::string& value) {
       setWhere(o, S::Where::Tty);
       if (value.empty()) throw UsageError("--tty needs a path");
       o.path = value;
     }},
    {"listen", "HOST:PORT",
     "raw TCP, one client at a time; prints HOST:PORT\non standard output (port 0: the system picks one)",
     Section::Where,
     [](S& o, const std::string& value) {
       setWhere(o, S::Where::Listen);
       parseListen("--listen", value, o);
     }},
    {"rfc2217", "HOST:PORT",
     "an RFC 2217 serial port, one client at a time, set to\nthe client's rate and frame; prints HOST:PORT",
     Section::Where,
     [](S& o, const std::string& value) {
       setWhere(o, S::Where::Rfc2217);
       parseListen("--rfc2217", value, o);
     }},
    {"seed", "N", "seed of the generated readings (default 1)", Section::General,
     [](S& o, const std::string& value) {
       const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), o.seed);
       if (error != std::errc() || end != value.data() + value.size() || value.empty()) {
         throw UsageError("--seed: expected an unsigned number, got " + runtime::quotedPrefix(value));
       }
     }},
    {"burst", "BYTES/MS",
     "hands what the instrument sends to the line in chunks\nof at most BYTES every MS milliseconds, as a USB\nadapter delivers (default: each character as it ends)",
     Section::General,
     [](S& o, const std::string& value) {
       // "64/16" is read as 64 up to the slash and 16 after it, and both numbers must fill their
       // part exactly. The second is read only if a slash was found, as && stops before the inner
       // lambda otherwise; without that, text + slash + 1 would be no valid position.
       const std::size_t slash = value.find('/');
       unsigned bytes = 0;
       unsigned millis = 0;
       const char* text = value.data();
       const auto [bytesEnd, bytesError] = std::from_chars(text, text + (slash == std::string::npos ? value.size() : slash), bytes);
       const bool good = bytesError == std::errc() && slash != std::string::npos && bytesEnd == text + slash && [&] {
         const auto [end, error] = std::from_chars(text + slash + 1, text + value.size(), millis);
         return error == std::errc() && end == text + value.size() && slash + 1 < value.size();
       }();
       // Zero bytes must be refused here, because burstBytes == 0 stands for no --burst at all.
       if (!good || bytes == 0 || bytes > 4096 || millis == 0 || millis > 1000) {
         throw UsageError("--burst: expected BYTES/MS (1-4096 bytes, 1-1000 ms), got " + runtime::quotedPrefix(value));
       }
       o.burstBytes = bytes;
       o.burstMillis = millis;
     }},
    {"ahead", "",
     "writes each reply in one go as its first character\nends, the rest ahead of their wire times, for a\npoller that paces what it reads (k450demo does)",
     Section::General, [](S& o, const std::string&) { o.ahead = true; }},
    {"script", "PATH",
     "serves a recorded dialog (umockdev's script format)\nin place of the readings, from the start for each\nclient; --baud and --frame until it records its own",
     Section::General,
     [](S& o, const std::string& value) {
       // An empty path would read later as no script given, since scriptPath being empty is the
       // only sign of that.
       if (value.empty()) throw UsageError("--script needs a path");
       o.scriptPath = value;
     }},
    {"verbose", "", "each request and reply in text and hex on standard error", Section::General,
     [](S& o, const std::string&) { o.verbose = true; }},
    {"help", "", "this text", Section::General, [](S& o, const std::string&) { o.help = true; }, 'h'},
    {"version", "", "the version", Section::General, [](S& o, const std::string&) { o.version = true; }},
};

// Matches the full name only, with no abbreviations; null tells the parser to try the instrument's
// options.
const SimOptionEntry* find(std::string_view name) {
  for (const SimOptionEntry& entry : kTable) {
    if (entry.name == name) return &entry;
  }
  return nullptr;
}

std::string spelled(const SimOptionEntry& entry, std::string_view beforeValue) {
  return "--" + std::string(entry.name) + (entry.value.empty() ? "" : std::string(beforeValue) + std::string(entry.value));
}

// Declared ahead of the table and defined after it, because setWhere, which the table's entries
// call, needs it while it reads the table itself. With false and " and " it gives "--pty, --tty,
// --listen and --rfc2217".
std::string whereOptions(bool withValues, std::string_view lastJoin) {
  std::vector<std::string> names;
  for (const SimOptionEntry& entry : kTable) {
    if (entry.section == Section::Where) names.push_back(withValues ? spelled(entry, " ") : "--" + std::string(entry.name));
  }
  std::string list;
  for (std::size_t i = 0; i < names.size(); ++i) {
    list += (i == 0 ? "" : i + 1 == names.size() ? std::string(lastJoin) : ", ") + names[i];
  }
  return list;
}

constexpr std::size_t kHelpColumn = 23;

// "  --name=VALUE" and its help, continuation lines under the first.
void describe(std::string& text, std::string_view option, std::string_view help) {
  std::string line = "  " + std::string(option);
  // Keeps at least two spaces before the help. "  --rfc2217 HOST:PORT" is 21 columns and is padded
  // to 23; an option line of 22 or more stands alone, with its help starting on the next row.
  line += line.size() + 1 < kHelpColumn ? std::string(kHelpColumn - line.size(), ' ') : "\n" + std::string(kHelpColumn, ' ');
  for (std::size_t start = 0;;) {
    const std::size_t end = help.find('\n', start);
    // For the last piece end is npos, and npos - start is still at least what remains, so substr
    // takes the rest.
    line += help.substr(start, end - start);
    line += '\n';
    if (end == std::string_view::npos) break;
    line += std::string(kHelpColumn, ' ');
    start = end + 1;
  }
  text += line;
}

}  // namespace

std::span<const SimOptionEntry> simOptionTable() { return kTable; }

std::string usage() {
  // The forms in one parenthesis, wrapped to the width of the help.
  constexpr std::size_t kWidth = 79;
  const std::string head = "Usage: k450sim ";
  const std::string tail = ") [OPTION...]";
  std::string where;
  std::size_t line = head.size();  // columns used on the current line
  for (const SimOptionEntry& entry : kTable) {
    if (entry.section != Section::Where) continue;
    const std::string form = (where.empty() ? "(" : " | ") + spelled(entry, " ");
    // Room for the tail is kept at each form, so the last one needs no special case. The first
    // three forms bring the line to 55 columns; --rfc2217 would make it 55 + 22 + 13 = 90, over
    // 79, and wraps. The indent is one short of the head because the form begins with a space,
    // which puts its '|' under the '('.
    if (line + form.size() + tail.size() > kWidth) {
      where += "\n" + std::string(head.size() - 1, ' ');
      line = head.size() - 1;
    }
    where += form;
    line += form.size();
  }
  std::string text = head + where +
                     ") [OPTION...]\n"
                     "The simulated bench instrument, answering each \"Y@\\n\" request with a reading.\n"
                     "\nWhere it answers (one of):\n";
  for (const SimOptionEntry& entry : kTable) {
    if (entry.section == Section::Where) {
      describe(text, spelled(entry, " "), entry.help);
    }
  }
  // Two passes over the instrument's table, ordinary options and then faults, group them under
  // their headings however the table mixes them.
  for (const bool faults : {false, true}) {
    text += faults ? "Faults:\n" : "\nInstrument:\n";
    for (const line::InstrumentOptionEntry& entry : line::instrumentOptionTable()) {
      if (entry.fault != faults) continue;
      describe(text, "--" + std::string(entry.name) + (entry.value.empty() ? "" : "=" + std::string(entry.value)),
               entry.help);
    }
  }
  text += "\n";
  for (const SimOptionEntry& entry : kTable) {
    if (entry.section != Section::General) continue;
    std::string option = entry.shortName != 0 ? std::string("-") + entry.shortName + ", " : "";
    option += spelled(entry, "=");
    describe(text, option, entry.help);
  }
  return text;
}

SimOptions parseCommandLine(const std::vector<std::string>& arguments) {
  SimOptions options;
  std::string shapesReadings;  // an instrument option a script would leave unused
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const std::string& argument = arguments[i];
    const SimOptionEntry* entry = nullptr;
    std::string_view option;
    // A lone "-" and a bare "--" both fall through to the unexpected argument error below.
    if (argument.size() == 2 && argument[0] == '-' && argument[1] != '-') {
      for (const SimOptionEntry& candidate : kTable) {
        if (candidate.shortName == argument[1]) entry = &candidate;
      }
      if (entry == nullptr) throw UsageError("unknown option " + runtime::quotedPrefix(argument));
      // From here a short option is handled as its long name, with no '=' in it.
      option = entry->name;
    } else if (argument.rfind("--", 0) != 0 || argument.size() == 2) {
      throw UsageError("unexpected argument " + runtime::quotedPrefix(argument));
    } else {
      option = std::string_view(argument).substr(2);
    }
    const std::size_t equals = option.find('=');
    const std::string_view name = option.substr(0, equals);
    if (entry == nullptr) entry = find(name);
    if (entry == nullptr) {
      // These three still apply to a script, so they are not noted. Of the others the last one
      // given is kept, to be named in the error after the loop.
      if (name != "baud" && name != "frame" && name != "journal") shapesReadings = std::string(name);
      try {
        // The option goes over whole, "name=value" included. The argument after it is not taken as
        // its value, unlike for the entries of kTable.
        line::applyInstrumentOption(options.instrument, option);
      } catch (const line::InstrumentOptionError& error) {
        throw UsageError(error.what());
      }
      continue;
    }
    std::string value;
    if (entry->value.empty()) {
      // The test is for the '=' itself, so "--pty=" is refused too.
      if (equals != std::string_view::npos) throw UsageError("--" + std::string(name) + " takes no value");
    } else if (equals != std::string_view::npos) {
      value = option.substr(equals + 1);
    } else if (i + 1 < arguments.size()) {
      // Advancing i here keeps the loop from reading the value again as an option of its own.
      value = arguments[++i];
    } else {
      throw UsageError("--" + std::string(name) + " needs a value");
    }
    entry->apply(options, value);
  }
  if (options.ahead && options.burstBytes != 0) {
    throw UsageError("--ahead and --burst are two ways to deliver: give one");
  }
  if (!options.scriptPath.empty() && !shapesReadings.empty()) {
    throw UsageError("--" + shapesReadings + " does not apply to --script, which replays what was recorded");
  }
  // --help and --version need no place to answer, but the conflicts above are refused even with
  // them.
  if (!options.help && !options.version && options.where == SimOptions::Where::Unset) {
    throw UsageError("say where to answer: " + whereOptions(true, " or "));
  }
  return options;
}

}  // namespace tools
