/*
 * Converts recorded dialogs between script text and DialogEntry records, in both directions.
 * parseDialogScript cuts the text into lines and hands each to markedComment or operation, which
 * take it apart through small helpers and return one finished entry. A bad line ends in refuse,
 * whose exception carries the line number, so a caller gets a whole script or none. The writers
 * below build single lines from the same mark and escapes the parser expects, so a change to the
 * form of a line has to be made on both sides.
 */
#include "line/protocol/dialog_script.h"

#include <charconv>
#include <cmath>
#include <cstdio>

#include "runtime/bounded_input.h"

namespace line {
namespace {

// The closing blank belongs to the mark: a line such as "#k450x" does not match and is passed over
// like an ordinary comment.
constexpr std::string_view kMark = "#k450 ";
// A delay past a year is a slip of the editor, not a recording.
constexpr std::uint64_t kMaxDelayMs = std::uint64_t{366} * 24 * 3600 * 1000;

// Never returns, so the code after a failed check may take the value as good.
[[noreturn]] void refuse(int line, const std::string& why) {
  throw DialogScriptError("line " + std::to_string(line) + ": " + why);
}

// The next blank-separated word of `rest`, taken off it.
std::string_view word(std::string_view& rest) {
  // Only the space separates words, and a run of them counts as one; a tab stays inside its word.
  // An empty result means that nothing was left.
  const std::size_t start = rest.find_first_not_of(' ');
  if (start == std::string_view::npos) {
    rest = {};
    return {};
  }
  rest.remove_prefix(start);
  const std::size_t end = rest.find(' ');
  const std::string_view taken = rest.substr(0, end);
  rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end);
  return taken;
}

// from_chars takes no sign or leading blank for an unsigned type and reports overflow as an error.
// Comparing `end` with the end of the text refuses "12x", of which it would read the 12.
bool wholeNumber(std::string_view text, std::uint64_t& value) {
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  return !text.empty() && error == std::errc{} && end == text.data() + text.size();
}

// The limit is 31,622,400,000 ms, more than 32 bits hold. A missing delay arrives as empty text
// and is refused, not read as 0.
std::uint64_t delay(int line, std::string_view text) {
  std::uint64_t value = 0;
  if (!wholeNumber(text, value) || value > kMaxDelayMs) {
    refuse(line, "bad delay " + runtime::quotedPrefix(text) + " (expected milliseconds)");
  }
  return value;
}

// Undoes escapeDialogBlock: "^M" is 77 - 64 = 13, a CR.
std::string unescape(int line, std::string_view data) {
  std::string bytes;
  bytes.reserve(data.size());
  for (std::size_t i = 0; i < data.size(); ++i) {
    if (data[i] != '^') {
      bytes += data[i];
      continue;
    }
    // A '^' at the very end of the data yields '\0' here, which matches neither form and is
    // refused.
    const char next = i + 1 < data.size() ? data[i + 1] : '\0';
    if (next == '`') {
      bytes += '^';
    } else if (next >= '@' && next <= '_') {
      // The range includes '^' itself (94), so "^^" is byte 30 and not a caret; a caret is only
      // ever "^`".
      bytes += static_cast<char>(next - 64);
    } else {
      refuse(line, "bad escape at byte " + std::to_string(i + 1) + " of the data (use ^@ to ^_ or ^`)");
    }
    ++i;
  }
  return bytes;
}

platform::Framing lineSettings(int line, std::string_view rest) {
  const std::string_view rate = word(rest);
  const std::string_view frame = word(rest);
  const auto bad = [&](const std::string& why) {
    refuse(line, why + " (expected #k450 MS line RATE FRAME, such as 19200 8n1)");
  };
  if (!word(rest).empty()) bad("too many words");
  platform::Framing framing;
  const auto [end, error] = std::from_chars(rate.data(), rate.data() + rate.size(), framing.baud);
  // Written as !(baud >= 1) so that a NaN, which from_chars reads from "nan", fails too; "inf"
  // falls to the upper limit.
  if (rate.empty() || error != std::errc{} || end != rate.data() + rate.size() || !(framing.baud >= 1) ||
      framing.baud > 10e6) {
    bad("bad rate " + runtime::quotedPrefix(rate));
  }
  // Three characters are the least a frame can have, and they make the reads of frame[0] and
  // frame[1] below valid.
  if (frame.size() < 3) bad("bad frame " + runtime::quotedPrefix(frame));
  if (frame[0] < '5' || frame[0] > '8') bad("data bits must be 5 to 8");
  framing.dataBits = frame[0] - '0';
  switch (frame[1]) {
    case 'n': framing.parity = platform::Parity::None; break;
    case 'o': framing.parity = platform::Parity::Odd; break;
    case 'e': framing.parity = platform::Parity::Even; break;
    case 'm': framing.parity = platform::Parity::Mark; break;
    case 's': framing.parity = platform::Parity::Space; break;
    default: bad("parity must be n, o, e, m or s");
  }
  // Everything after the parity is compared whole, so "8n15" is refused and not taken for 8n1.
  const std::string_view stop = frame.substr(2);
  if (stop == "1") {
    framing.stopBits = 1.0;
  } else if (stop == "1.5") {
    framing.stopBits = 1.5;
  } else if (stop == "2") {
    framing.stopBits = 2.0;
  } else {
    bad("stop bits must be 1, 1.5 or 2");
  }
  return framing;
}

platform::ModemInputs modemLines(int line, std::string_view rest) {
  static constexpr std::string_view kNames[] = {"cts", "dsr", "dcd", "ri"};
  platform::ModemInputs modem;
  // Must stay in the order of kNames: the loop pairs the two by index.
  bool* const values[] = {&modem.cts, &modem.dsr, &modem.dcd, &modem.ri};
  for (std::size_t i = 0; i < 4; ++i) {
    const std::string_view pair = word(rest);
    // The length comes first: "cts=0" is the name's 3 characters plus 2. It keeps the indexing in
    // range and refuses a missing word, which is empty.
    if (pair.size() != kNames[i].size() + 2 || pair.substr(0, kNames[i].size()) != kNames[i] ||
        pair[kNames[i].size()] != '=' || (pair.back() != '0' && pair.back() != '1')) {
      refuse(line, "bad modem line " + runtime::quotedPrefix(pair) +
                       " (expected #k450 MS modem cts=0 dsr=1 dcd=1 ri=0, in that order)");
    }
    *values[i] = pair.back() == '1';
  }
  if (!word(rest).empty()) refuse(line, "too many words after the modem lines");
  return modem;
}

// A "#k450 " comment: ours, so held to its form.
DialogEntry markedComment(int line, std::string_view rest) {
  DialogEntry entry;
  entry.line = line;
  // word() shortens `rest` at each call, so the order of these calls is the order of the words on
  // the line: MS, the kind, then what belongs to the kind.
  entry.delayMs = delay(line, word(rest));
  const std::string_view what = word(rest);
  if (what == "line") {
    entry.op = DialogEntry::Op::LineSettings;
    entry.framing = lineSettings(line, rest);
  } else if (what == "modem") {
    entry.op = DialogEntry::Op::Modem;
    entry.modem = modemLines(line, rest);
  } else {
    refuse(line, "unknown #k450 comment " + runtime::quotedPrefix(what) + " (expected line or modem)");
  }
  return entry;
}

// OP DELAY DATA: one blank after each of the first two, the rest all data
// (blanks and nothing at all included).
DialogEntry operation(int line, std::string_view text) {
  DialogEntry entry;
  entry.line = line;
  // Needs a line that is not empty; parseDialogScript skips the empty ones before it calls.
  const char op = text[0];
  // Refuses a longer word by its full name, so "read 5" is not taken for an r.
  if (text.size() > 1 && text[1] != ' ') {
    refuse(line, "unknown operation " + runtime::quotedPrefix(text.substr(0, text.find(' '))) +
                     " (expected r, w, f, Q, d or #)");
  }
  switch (op) {
    case 'r': entry.op = DialogEntry::Op::Read; break;
    case 'w': entry.op = DialogEntry::Op::Write; break;
    case 'f': entry.op = DialogEntry::Op::Fuzz; break;
    case 'd': entry.op = DialogEntry::Op::Device; break;
    // Returns before any delay is looked for, so a bare "Q" is complete and whatever follows it on
    // the line is ignored.
    case 'Q': entry.op = DialogEntry::Op::Quit; return entry;
    default:
      refuse(line, "unknown operation " + runtime::quotedPrefix(text.substr(0, 1)) +
                       " (expected r, w, f, Q, d or #)");
  }
  std::string_view rest = text.size() > 2 ? text.substr(2) : std::string_view{};
  const std::size_t blank = rest.find(' ');
  const std::string_view value = rest.substr(0, blank);
  // Exactly one blank is taken off: "r 12  x" has the delay 12 and the data " x". A second blank
  // before the delay leaves `value` empty, which is refused.
  const std::string_view data = blank == std::string_view::npos ? std::string_view{} : rest.substr(blank + 1);
  if (op == 'f') {
    std::uint64_t percent = 0;
    if (!wholeNumber(value, percent) || percent > 100) {
      refuse(line, "bad fuzz " + runtime::quotedPrefix(value) + " (expected a percentage from 0 to 100)");
    }
    entry.percent = static_cast<unsigned>(percent);
    // The text after the percentage, the "-" a recorder writes, is not looked at.
    return entry;
  }
  entry.delayMs = delay(line, value);
  // A d line comes through here too, so it needs a delay and its path is unescaped like any data.
  entry.data = unescape(line, data);
  return entry;
}

}  // namespace

// Compares every field whatever the op, the line number included: the same operation on two
// different lines is not equal.
bool DialogEntry::operator==(const DialogEntry& other) const {
  return op == other.op && line == other.line && delayMs == other.delayMs && data == other.data &&
         percent == other.percent && framing.baud == other.framing.baud &&
         framing.dataBits == other.framing.dataBits && framing.parity == other.framing.parity &&
         framing.stopBits == other.framing.stopBits && modem == other.modem;
}

DialogScript parseDialogScript(std::string_view text) {
  DialogScript script;
  int line = 0;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    std::string_view content = text.substr(0, end);
    // A last line without LF is still parsed: `end` is npos, `content` takes all of it, and the
    // emptied text ends the loop.
    text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
    // Counted before blank lines and comments are skipped, so that the number in an error is the
    // one an editor shows.
    ++line;
    // Costs no data, since a recorded CR is written as "^M".
    if (!content.empty() && content.back() == '\r') content.remove_suffix(1);
    if (content.empty()) continue;
    if (content[0] == '#') {
      if (content.starts_with(kMark)) script.entries.push_back(markedComment(line, content.substr(kMark.size())));
      continue;
    }
    script.entries.push_back(operation(line, content));
    // The Q itself stays in the entries as the last one.
    if (script.entries.back().op == DialogEntry::Op::Quit) break;
  }
  return script;
}

DialogScript loadDialogScript(std::string_view item, const std::string& path) {
  std::string text;
  try {
    text = runtime::readCappedFile(item, path);
  } catch (const runtime::InputFileError& error) {
    throw DialogScriptError(error.what());
  }
  try {
    // Parse errors know only their line, so the item and path are put in front here; a read error
    // above is passed on with its own text.
    return parseDialogScript(text);
  } catch (const DialogScriptError& error) {
    throw DialogScriptError(std::string(item) + "=" + runtime::shownName(path) + ": " + error.what());
  }
}

std::string escapeDialogBlock(std::string_view bytes) {
  std::string data;
  data.reserve(bytes.size() + bytes.size() / 4);
  for (const char c : bytes) {
    // Where char is signed, bytes from 128 would be negative, pass for less than 32 and be
    // escaped; unsigned, they stay verbatim.
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 32) {
      data += '^';
      data += static_cast<char>(byte + 64);
    } else if (c == '^') {
      data += "^`";
    } else {
      data += c;
    }
  }
  return data;
}

std::string dialogOperationLine(char op, std::uint64_t delayMs, std::string_view bytes) {
  std::string text(1, op);
  text += ' ';
  text += std::to_string(delayMs);
  text += ' ';
  // Empty `bytes` still leave the blank after the delay, as in "r 5 ", which operation() reads
  // back as no data. For an f, `delayMs` holds the percentage.
  text += op == 'f' ? std::string("-") : escapeDialogBlock(bytes);
  text += '\n';
  return text;
}

std::string dialogLineSettingsLine(std::uint64_t ms, const platform::Framing& framing) {
  // Indexed by the value of platform::Parity, so it relies on that enum running None, Odd, Even,
  // Mark, Space from 0.
  static constexpr char kParity[] = {'n', 'o', 'e', 'm', 's'};
  char rate[32];
  if (framing.baud == std::floor(framing.baud)) {
    std::snprintf(rate, sizeof rate, "%.0f", framing.baud);
  } else {
    // 115200 / 7 is written as 16457.143, so a rate with a fraction reads back rounded to three
    // places.
    std::snprintf(rate, sizeof rate, "%.3f", framing.baud);
  }
  const char* stop = framing.stopBits == 1.5 ? "1.5" : framing.stopBits == 2.0 ? "2" : "1";
  return std::string(kMark) + std::to_string(ms) + " line " + rate + " " +
         static_cast<char>('0' + framing.dataBits) + kParity[static_cast<int>(framing.parity)] + stop + "\n";
}

// modemLines accepts the four names only in this order.
std::string dialogModemLine(std::uint64_t ms, const platform::ModemInputs& modem) {
  const auto bit = [](bool on) { return on ? "1" : "0"; };
  return std::string(kMark) + std::to_string(ms) + " modem cts=" + bit(modem.cts) + " dsr=" + bit(modem.dsr) +
         " dcd=" + bit(modem.dcd) + " ri=" + bit(modem.ri) + "\n";
}

}  // namespace line
