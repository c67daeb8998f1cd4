/*
 * Builds a Description by laying the text's items over the default machine. parseDescription cuts
 * the text into items, applyItem stores each one as it comes, and parseLine reads a cable's value
 * for it. Rules that involve several items wait until the last item is stored, since a later item
 * may still change what an earlier one said. A refusal is thrown as a DescriptionError, so a
 * caller never receives a half-built machine.
 */
#include "boot/description.h"

#include <cctype>
#include <charconv>
#include <cmath>
#include <string>
#include <vector>

#include "runtime/bounded_input.h"

namespace boot {

using runtime::quotedPrefix;
namespace {

// Shown when an item has no usable name or value. The list is kept by hand, so a name added to
// applyItem belongs here too.
constexpr const char* kNames =
    "mode, seed, limit, com1-com4, comN.uart, comN.mcr, comN.record, pic.imr, console, keys, screen, trace, wave, wire";
// The same for the cables parseLine accepts.
constexpr const char* kLineForms =
    "instrument[:opt,opt...], script:PATH[,journal=PATH], tty:PATH[,nolock], tcp:HOST:PORT, rfc2217:HOST:PORT[,local], "
    "nullmodem:M, none, absent";

// Being noreturn, it lets callers use an optional right after testing it, and lets parseUart end
// without a return.
[[noreturn]] void refuse(std::string_view item, std::string_view why, std::string_view accepted) {
  throw DescriptionError("K450_MACHINE item " + quotedPrefix(item) + ": " + std::string(why) +
                         "; accepted: " + std::string(accepted));
}

// The cast to unsigned char is needed because std::tolower is undefined for negative values other
// than EOF, which a plain char above 0x7F may be.
std::string lower(std::string_view text) {
  std::string result(text);
  for (char& c : result) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return result;
}

// Accepts digits only and the whole text: from_chars takes neither a sign nor leading blanks for
// an unsigned type, the end test turns down "12x", and a value past 64 bits comes back as an
// error.
std::optional<std::uint64_t> unsignedNumber(std::string_view text) {
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || error != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// The prefix is cut by hand because from_chars does not read one. "0xbc" becomes "bc" and gives
// 188; a bare "0x" keeps its prefix, stops at the 'x' and is turned down. At most two digits
// remain, so the value fits the byte it is cast to.
std::optional<std::uint8_t> hexByte(std::string_view text) {
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) text.remove_prefix(2);
  unsigned value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, 16);
  if (text.empty() || text.size() > 2 || error != std::errc{} || end != text.data() + text.size()) {
    return std::nullopt;
  }
  return static_cast<std::uint8_t>(value);
}

// HOST:PORT, the host possibly in brackets ([::1]:7000).
void parseAddress(std::string_view item, std::string_view text, const std::string& kind, LineSpec& line) {
  const std::string expected = "expected " + kind + ":HOST:PORT with a port from 1 to 65535";
  // The last colon starts the port, so the colons of an IPv6 host stay in the host: "[::1]:7000"
  // splits into "[::1]" and "7000", and the host is stored as "::1".
  const std::size_t last = text.rfind(':');
  if (last == std::string_view::npos || last == 0) refuse(item, expected, kLineForms);
  std::string_view host = text.substr(0, last);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  const auto port = unsignedNumber(text.substr(last + 1));
  // The host is tested again because "[]" is empty once its brackets are gone. The port's range
  // must be checked before the cast to 16 bits, which would wrap 65537 to 1.
  if (host.empty() || !port || *port < 1 || *port > 65535) refuse(item, expected, kLineForms);
  line.host = std::string(host);
  line.port = static_cast<std::uint16_t>(*port);
}

// Starts from a fresh LineSpec, so a second `comN=` replaces the whole cable and keeps no option
// of the first. `self` is the port's own number, 1 to 4, used to refuse a null-modem cable to
// itself.
LineSpec parseLine(std::string_view item, std::string_view value, int self) {
  LineSpec line;
  const std::size_t colon = value.find(':');
  const std::string_view kind = value.substr(0, colon);
  const std::string_view rest = colon == std::string_view::npos ? std::string_view{} : value.substr(colon + 1);
  // Tells "none" from "none:", whose rest is empty in both cases; the second is refused as an
  // unknown cable.
  const bool hasRest = colon != std::string_view::npos;

  if (kind == "instrument") {
    line.kind = LineSpec::Kind::Instrument;
    if (hasRest && rest.empty()) refuse(item, "no instrument option after ':'", kLineForms);
    std::string_view options = rest;
    // hasRest does not change inside the loop, which ends by the break after the last option or by
    // an exception. An empty piece, as after a trailing comma, is handed on as an option too.
    while (hasRest) {
      const std::size_t comma = options.find(',');
      try {
        line::applyInstrumentOption(line.instrument, options.substr(0, comma));
      } catch (const line::InstrumentOptionError& error) {
        // Rethrown so that the message names the item and callers have one exception type to catch
        // for a bad option.
        throw DescriptionError("K450_MACHINE item " + quotedPrefix(item) + ": " + error.what());
      }
      if (comma == std::string_view::npos) break;
      options.remove_prefix(comma + 1);
    }
  } else if (kind == "script") {
    std::string_view path = rest;
    constexpr std::string_view kJournal = ",journal=";
    // Searched from the end, so only the last ",journal=" splits: "a.txt,journal=b.txt" gives
    // script a.txt and journal b.txt, and an earlier ",journal=" stays part of the script's path.
    const std::size_t journal = path.rfind(kJournal);
    if (journal != std::string_view::npos) {
      line.script.journalPath = std::string(path.substr(journal + kJournal.size()));
      if (line.script.journalPath.empty()) refuse(item, "no journal path after journal=", kLineForms);
      path = path.substr(0, journal);
    }
    if (path.empty()) refuse(item, "no script path", kLineForms);
    line.kind = LineSpec::Kind::Script;
    line.script.path = std::string(path);
  } else if (kind == "tty") {
    std::string_view path = rest;
    constexpr std::string_view kNoLock = ",nolock";
    // Only a suffix counts, so a comma elsewhere stays in the path. A value of just ",nolock"
    // leaves an empty path, refused below.
    if (path.size() >= kNoLock.size() && path.substr(path.size() - kNoLock.size()) == kNoLock) {
      path.remove_suffix(kNoLock.size());
      line.uucpLock = false;
    }
    if (path.empty()) refuse(item, "no device path", kLineForms);
    line.kind = LineSpec::Kind::Tty;
    line.path = std::string(path);
  } else if (kind == "tcp") {
    line.kind = LineSpec::Kind::Tcp;
    parseAddress(item, rest, "tcp", line);
  } else if (kind == "rfc2217") {
    const std::size_t comma = rest.find(',');
    line.kind = LineSpec::Kind::Rfc2217;
    parseAddress(item, rest.substr(0, comma), "rfc2217", line);
    std::string_view options = comma == std::string_view::npos ? std::string_view{} : rest.substr(comma + 1);
    // `comma` stays fixed; the loop ends by the break or by refuse. "local," is refused, since the
    // piece after its comma is empty.
    while (comma != std::string_view::npos) {
      const std::size_t next = options.find(',');
      if (options.substr(0, next) == "local") {
        line.followModemState = false;
      } else {
        refuse(item, "unknown rfc2217 option " + quotedPrefix(options.substr(0, next)), kLineForms);
      }
      if (next == std::string_view::npos) break;
      options.remove_prefix(next + 1);
    }
  } else if (kind == "nullmodem") {
    const auto peer = unsignedNumber(rest);
    // The range is tested before the cast, so a huge number cannot turn into a valid port as an
    // int. Without a colon the rest is empty and fails here as well.
    if (!peer || *peer < 1 || *peer > 4 || static_cast<int>(*peer) == self) {
      refuse(item, "expected nullmodem:M with M another port from 1 to 4", kLineForms);
    }
    line.kind = LineSpec::Kind::NullModem;
    line.peer = static_cast<int>(*peer);
  } else if (kind == "none" && !hasRest) {
    line.kind = LineSpec::Kind::None;
  } else if (kind == "absent" && !hasRest) {
    line.kind = LineSpec::Kind::Absent;
  } else {
    refuse(item, "unknown cable", kLineForms);
  }
  return line;
}

// Case is ignored here, so "16550A" is the same as "16550a", unlike the cable kinds, which must be
// in lower case.
UartVariant parseUart(std::string_view item, std::string_view value) {
  const std::string name = lower(value);
  if (name == "8250") return UartVariant::U8250;
  if (name == "16450") return UartVariant::U16450;
  if (name == "16550") return UartVariant::U16550;
  if (name == "16550a") return UartVariant::U16550A;
  if (name == "16750") return UartVariant::U16750;
  if (name == "tl16c750") return UartVariant::Tl16c750;
  refuse(item, "unknown UART", "8250, 16450, 16550, 16550a, 16750, tl16c750");
}

void applyItem(Description& description, std::string_view item) {
  // The first '=' splits the item, so a value may hold others, as in com1=script:a,journal=b.
  const std::size_t equals = item.find('=');
  if (equals == std::string_view::npos || equals == 0) refuse(item, "expected name=value", kNames);
  const std::string_view name = item.substr(0, equals);
  const std::string_view value = item.substr(equals + 1);
  // With empty values refused, an empty path in the Description can stand for an item not given.
  if (value.empty()) refuse(item, "empty value", kNames);

  if (name == "mode") {
    if (value == "host") description.mode = Mode::Host;
    else if (value == "sim") description.mode = Mode::Sim;
    else refuse(item, "unknown mode", "host, sim");
  } else if (name == "seed") {
    const auto seed = unsignedNumber(value);
    if (!seed) refuse(item, "not an unsigned integer", "0 to 18446744073709551615");
    description.seed = *seed;
  } else if (name == "limit") {
    double seconds = 0;
    const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), seconds);
    // from_chars also reads "inf" and "nan", hence the isfinite test; nan would pass both
    // comparisons.
    if (error != std::errc{} || end != value.data() + value.size() || !std::isfinite(seconds) ||
        seconds <= 0 || seconds > 1e9) {
      refuse(item, "not a number of seconds", "a positive number of virtual seconds, such as 30 or 0.5");
    }
    description.limitSeconds = seconds;
  } else if (name == "console") {
    if (value == "terminal") description.console = ConsoleKind::Terminal;
    else if (value == "headless") description.console = ConsoleKind::Headless;
    else refuse(item, "unknown console", "terminal, headless");
  } else if (name == "keys") {
    description.keys = std::string(value);
  } else if (name == "screen") {
    description.screen = std::string(value);
  } else if (name == "trace") {
    description.trace = std::string(value);
  } else if (name == "wave") {
    description.wave = std::string(value);
  } else if (name == "wire") {
    description.wire = std::string(value);
  } else if (name == "pic.imr") {
    const auto imr = hexByte(value);
    if (!imr) refuse(item, "not a hex byte", "a hex byte such as 0xbc");
    description.picImr = *imr;
  } else if (name.size() >= 4 && name.substr(0, 3) == "com" && name[3] >= '1' && name[3] <= '4' &&
             (name.size() == 4 || name[4] == '.')) {
    // The digit was checked above, so the index stays within 0 to 3. "com12" never gets here,
    // because the fifth character must be a dot.
    const int number = name[3] - '0';
    ComSpec& com = description.com[static_cast<std::size_t>(number - 1)];
    const std::string_view property = name.substr(4);
    // Replaces the cable only; the port's UART, MCR and recording keep what their own items set,
    // in whatever order they come.
    if (property.empty()) com.line = parseLine(item, value, number);
    else if (property == ".uart") com.uart = parseUart(item, value);
    else if (property == ".mcr") {
      const auto mcr = hexByte(value);
      if (!mcr) refuse(item, "not a hex byte", "a hex byte such as 0x00");
      com.powerOnMcr = *mcr;
    } else if (property == ".record") {
      com.record = std::string(value);
    } else refuse(item, "unknown name", kNames);
  } else {
    refuse(item, "unknown name", kNames);
  }
}

// A null-modem cable has two ends: the peer must be free or cabled back, and
// is then cabled back whatever it said.
void joinNullModems(Description& description) {
  for (int number = 1; number <= 4; ++number) {
    const LineSpec& line = description.com[static_cast<std::size_t>(number - 1)].line;
    if (line.kind != LineSpec::Kind::NullModem) continue;
    // Never the same element as `line`, since parseLine refuses a port's own number.
    LineSpec& peer = description.com[static_cast<std::size_t>(line.peer - 1)].line;
    // Rebuilt from the fields, as the item's own text is no longer at hand.
    const std::string item = "com" + std::to_string(number) + "=nullmodem:" + std::to_string(line.peer);
    // With com1=nullmodem:2 and COM2 at none, COM2 is cabled back to 1 and passes as `back` on its
    // own turn. If com3=nullmodem:2 follows, COM2 already points at 1, so COM3 is refused. COM1 is
    // an instrument by default and needs com1=none before another port's cable may claim it.
    const bool free = peer.kind == LineSpec::Kind::None;
    const bool back = peer.kind == LineSpec::Kind::NullModem && peer.peer == number;
    if (!free && !back) {
      refuse(item, "COM" + std::to_string(line.peer) + " has another cable or no UART",
             "a peer port with a UART and no other cable (comM=none or comM=nullmodem:N)");
    }
    peer.kind = LineSpec::Kind::NullModem;
    peer.peer = number;
  }
}

// Two files a run writes, or one it writes and one it reads, under one name
// would overwrite each other: a wave written over the trace, a recording over
// the script it replays. Names are compared as given.
void refuseSharedFiles(const Description& description) {
  struct File {
    std::string name;  // the item up to its path, as in "com1.record="
    std::string path;
    bool written;
  };
  std::vector<File> files;
  // Empty paths are left out, or two files not asked for would clash with each other.
  const auto add = [&](std::string name, const std::string& path, bool written) {
    if (!path.empty()) files.push_back({std::move(name), path, written});
  };
  // What is read first, so that a clash names the file written.
  add("keys=", description.keys, false);
  for (std::size_t i = 0; i < description.com.size(); ++i) {
    const std::string com = "com" + std::to_string(i + 1);
    const LineSpec& line = description.com[i].line;
    if (line.kind == LineSpec::Kind::Instrument) add(com + "=instrument:replies=", line.instrument.repliesPath, false);
    if (line.kind == LineSpec::Kind::Script) add(com + "=script:", line.script.path, false);
  }
  add("screen=", description.screen, true);
  add("trace=", description.trace, true);
  add("wave=", description.wave, true);
  add("wire=", description.wire, true);
  for (std::size_t i = 0; i < description.com.size(); ++i) {
    const std::string com = "com" + std::to_string(i + 1);
    const LineSpec& line = description.com[i].line;
    add(com + ".record=", description.com[i].record, true);
    if (line.kind == LineSpec::Kind::Instrument) add(com + "=instrument:journal=", line.instrument.journalPath, true);
    if (line.kind == LineSpec::Kind::Script) add(com + "=script:journal=", line.script.journalPath, true);
  }
  for (std::size_t a = 0; a < files.size(); ++a) {
    for (std::size_t b = a + 1; b < files.size(); ++b) {
      // Two readers may share a file. As the read ones come first in the list, files[b] is a
      // written one in every pair that gets past this test.
      if (files[a].path != files[b].path || (!files[a].written && !files[b].written)) continue;
      // Drops the closing '=' or ':' of the name, so "com1.record=" is reported as "com1.record".
      const std::string& other = files[a].name;
      refuse(files[b].name + files[b].path, "the same file as " + other.substr(0, other.size() - 1),
             "a file of its own for each file the run writes");
    }
  }
}

}  // namespace

// The machine an empty text describes. COM3 and COM4 have no UART, so a null-modem cable to one of
// them first needs its own item, such as com3=none.
Description::Description() {
  com[0].line.kind = LineSpec::Kind::Instrument;
  com[1].line.kind = LineSpec::Kind::None;
  com[2].line.kind = LineSpec::Kind::Absent;
  com[3].line.kind = LineSpec::Kind::Absent;
}

Description parseDescription(std::string_view text) {
  Description description;
  // A view into the caller's text, kept for the refusal below. The mode is compared with the limit
  // only after the loop, so "limit=30 mode=sim" works in either order.
  std::string_view limitItem;
  description.text = std::string(text);
  std::size_t at = 0;
  while (at < text.size()) {
    const auto separator = [](char c) { return c == ';' || std::isspace(static_cast<unsigned char>(c)); };
    while (at < text.size() && separator(text[at])) ++at;
    std::size_t end = at;
    while (end < text.size() && !separator(text[end])) ++end;
    // Empty only when separators end the text. There is no quoting, so a path cannot contain a
    // blank or ';'.
    if (end > at) {
      const std::string_view item = text.substr(at, end - at);
      applyItem(description, item);
      if (item.substr(0, 6) == "limit=") limitItem = item;
    }
    at = end;
  }
  // Host mode runs in real time, which nothing stops at a count of seconds.
  if (description.limitSeconds && description.mode == Mode::Host) {
    refuse(limitItem, "a limit counts virtual seconds, so it needs simulation mode", "limit=SECONDS with mode=sim");
  }
  joinNullModems(description);
  for (std::size_t i = 0; i < description.com.size(); ++i) {
    // Tested after all items, so com3.record= may come before the com3= that gives the port its
    // UART.
    const ComSpec& com = description.com[i];
    if (com.record.empty() || com.line.kind != LineSpec::Kind::Absent) continue;
    const std::string item = "com" + std::to_string(i + 1) + ".record=" + com.record;
    refuse(item, "COM" + std::to_string(i + 1) + " has no UART", "a record= for a port with a UART");
  }
  refuseSharedFiles(description);
  return description;
}

}  // namespace boot
