/*
 * Turns script text into a list of key events and plays them back in order. parseKeyScript makes
 * one event per line: Words cuts the line up and reports errors with its number, and keyByName
 * turns each key name into DOS bytes. KeyScript then fires the events strictly in list order, so
 * an event waiting for screen text holds back those after it, whatever their times. lastFired_
 * links each event to the one before, and nextTime_ holds the time worked out for the event at
 * next_.
 */
#include "console/key_script.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <cmath>
#include <utility>

#include "console/cp437.h"
#include "console/keys.h"
#include "runtime/bounded_input.h"

namespace console {
namespace {

struct NamedKey {
  std::string_view name;
  std::string_view dos;
};

constexpr std::array<NamedKey, 5> kCharacterKeys = {{
    {"ENTER", "\r"}, {"ESC", "\x1b"}, {"BKSP", "\b"}, {"TAB", "\t"}, {"SPACE", " "},
}};

struct NamedSpecial {
  std::string_view name;
  SpecialKey key;
};

constexpr std::array<NamedSpecial, 22> kSpecialKeys = {{
    {"F1", SpecialKey::F1},     {"F2", SpecialKey::F2},         {"F3", SpecialKey::F3},
    {"F4", SpecialKey::F4},     {"F5", SpecialKey::F5},         {"F6", SpecialKey::F6},
    {"F7", SpecialKey::F7},     {"F8", SpecialKey::F8},         {"F9", SpecialKey::F9},
    {"F10", SpecialKey::F10},   {"F11", SpecialKey::F11},       {"F12", SpecialKey::F12},
    {"UP", SpecialKey::Up},     {"DOWN", SpecialKey::Down},     {"LEFT", SpecialKey::Left},
    {"RIGHT", SpecialKey::Right}, {"HOME", SpecialKey::Home},   {"END", SpecialKey::End},
    {"PGUP", SpecialKey::PageUp}, {"PGDN", SpecialKey::PageDown}, {"INS", SpecialKey::Insert},
    {"DEL", SpecialKey::Delete},
}};

std::string upper(std::string_view text) {
  std::string result(text);
  for (char& c : result) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return result;
}

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Splits a line into words; a double-quoted word may hold blanks, \" and \\.
class Words {
 public:
  Words(std::string_view line, int number) : line_(line), number_(number) {}

  // Null means the end of the line or a comment, while "" gives an empty word, so callers must
  // test for null. A # opens a comment only where a word would start: in ENTER#x it is part of the
  // word.
  std::optional<std::string> next(bool* quoted = nullptr) {
    while (at_ < line_.size() && std::isspace(static_cast<unsigned char>(line_[at_]))) ++at_;
    if (at_ >= line_.size() || line_[at_] == '#') return std::nullopt;
    std::string word;
    if (line_[at_] == '"') {
      if (quoted) *quoted = true;
      for (++at_;; ++at_) {
        if (at_ >= line_.size()) fail("the text has no closing quote");
        const char c = line_[at_];
        if (c == '"') break;
        // A backslash makes the next character literal, whatever it is, so \n gives n and not a
        // line feed.
        word += (c == '\\' && at_ + 1 < line_.size()) ? line_[++at_] : c;
      }
      ++at_;
      return word;
    }
    if (quoted) *quoted = false;
    while (at_ < line_.size() && !std::isspace(static_cast<unsigned char>(line_[at_]))) word += line_[at_++];
    return word;
  }

  [[noreturn]] void fail(const std::string& why) const {
    throw ScriptError("key script line " + std::to_string(number_) + ": " + why + ": " +
                      runtime::quotedPrefix(line_));
  }

 private:
  std::string_view line_;
  int number_;
  std::size_t at_ = 0;
};

runtime::Nanos parseSeconds(const std::string& word, const Words& words) {
  double seconds = 0;
  const auto [end, error] = std::from_chars(word.data(), word.data() + word.size(), seconds);
  if (error != std::errc{} || end != word.data() + word.size() || !std::isfinite(seconds) ||
      seconds < 0 || seconds > 1e9) {
    words.fail("expected seconds (such as 0.5), not " + runtime::quotedPrefix(word));
  }
  return static_cast<runtime::Nanos>(std::llround(seconds * 1e9));
}

// Script text is UTF-8; the screen holds code page 437 bytes.
std::string toScreenBytes(const std::string& text, const Words& words) {
  std::string bytes;
  for (std::size_t at = 0; at < text.size();) {
    const auto lead = static_cast<unsigned char>(text[at]);
    // ASCII is copied here because decodeTerminalKey would treat it as key presses, turning 0x7F
    // into Backspace, for example.
    if (lead < 0x80) {
      bytes += text[at++];
      continue;
    }
    // Never null here: the lead byte is 0x80 or above and `complete` is true, so even a character
    // cut short gives a result, with `dos` empty, and is refused below.
    const auto decoded = decodeTerminalKey(std::string_view(text).substr(at), true);
    if (decoded->dos.empty()) words.fail("the text holds a character code page 437 lacks");
    bytes += decoded->dos;
    at += decoded->consumed;
  }
  return bytes;
}

}  // namespace

std::optional<std::string> keyByName(std::string_view name) {
  // A single character stands for itself with its case kept, so 5 is the digit key; the longer
  // names match in either case.
  if (name.size() == 1) {
    const auto c = static_cast<unsigned char>(name[0]);
    if (c > ' ' && c < 0x7F) return std::string(name);
    return std::nullopt;
  }
  if (name.size() == 4 && name[0] == '0' && (name[1] == 'x' || name[1] == 'X')) {
    const int high = hexDigit(name[2]);
    const int low = hexDigit(name[3]);
    if (high < 0 || low < 0) return std::nullopt;
    // The count constructor keeps a zero byte: 0x00 gives a string of one byte, not an empty one.
    // 0x1b gives 1 * 16 + 11 = 27.
    return std::string(1, static_cast<char>(high * 16 + low));
  }
  const std::string wanted = upper(name);
  for (const auto& key : kCharacterKeys) {
    if (key.name == wanted) return std::string(key.dos);
  }
  for (const auto& key : kSpecialKeys) {
    if (key.name == wanted) return dosKey(key.key);
  }
  return std::nullopt;
}

std::vector<ScriptEvent> parseKeyScript(std::string_view text) {
  std::vector<ScriptEvent> events;
  int number = 0;
  while (!text.empty()) {
    // Without a final newline find gives npos, and min turns that into the rest of the text.
    const std::size_t end = std::min(text.find('\n'), text.size());
    std::string_view line = text.substr(0, end);
    text.remove_prefix(std::min(end + 1, text.size()));
    // Blank and comment lines count too, so that errors name the line as an editor shows it.
    ++number;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);

    Words words(line, number);
    const auto verb = words.next();
    if (!verb) continue;
    ScriptEvent event;
    if (*verb == "at" || *verb == "after") {
      event.trigger = *verb == "at" ? ScriptEvent::Trigger::At : ScriptEvent::Trigger::After;
      const auto seconds = words.next();
      if (!seconds) words.fail("expected seconds after \"" + *verb + "\"");
      event.time = parseSeconds(*seconds, words);
    } else if (*verb == "on") {
      event.trigger = ScriptEvent::Trigger::On;
      const auto row = words.next();
      int value = 0;
      // The error code is not looked at: a number too large for int leaves `value` at 0, as an
      // empty word does, and the range check refuses both. Comparing the end pointer refuses 5x.
      if (!row || std::from_chars(row->data(), row->data() + row->size(), value).ptr !=
                      row->data() + row->size() || value < 1 || value > kRows) {
        words.fail("expected a screen row from 1 to 25 after \"on\"");
      }
      event.row = value;
      bool quoted = false;
      const auto shown = words.next(&quoted);
      if (!shown || !quoted) words.fail("expected the row's text in double quotes");
      event.text = toScreenBytes(*shown, words);
    } else {
      words.fail("expected \"at SECONDS\", \"after SECONDS\" or \"on ROW \\\"TEXT\\\"\"");
    }
    while (const auto name = words.next()) {
      const auto keys = keyByName(*name);
      if (!keys) {
        words.fail("unknown key " + runtime::quotedPrefix(*name) +
                   " (a printable character, ENTER, ESC, BKSP, TAB, SPACE, F1-F12, UP, DOWN, "
                   "LEFT, RIGHT, HOME, END, PGUP, PGDN, INS, DEL or 0xHH)");
      }
      // The keys of one event run together: ENTER F8 gives 13, 0, 0x42.
      event.keys += *keys;
    }
    if (event.keys.empty()) words.fail("no key to press");
    events.push_back(std::move(event));
  }
  return events;
}

void KeyScript::pumpDue(runtime::Nanos now, const Screen& screen, std::string& keys) {
  while (!exhausted()) {
    const ScriptEvent& event = events_[next_];
    // An `on` event counts as fired when its text is seen, since it has no time of its own.
    runtime::Nanos fired = now;
    if (event.trigger == ScriptEvent::Trigger::On) {
      if (screen.rowBytes(event.row).find(event.text) == std::string::npos) return;
    } else {
      // Holds a value here, as timeOfNext gives one for every At and After event.
      const runtime::Nanos due = *nextTime_;
      if (due > now) return;
      // The due time is kept rather than `now`, so that late polling does not add up: with "at 1"
      // then "after 2", a first poll at 1.3 s still makes the second event due at 3 s, not 3.3 s.
      fired = due;
    }
    keys += event.keys;
    lastFired_ = fired;
    ++next_;
    // Must come last, as timeOfNext reads both lastFired_ and next_.
    nextTime_ = timeOfNext();
  }
}

std::optional<runtime::Nanos> KeyScript::timeOfNext() const {
  if (exhausted()) return std::nullopt;
  const ScriptEvent& event = events_[next_];
  switch (event.trigger) {
    // An `at` time already past when its turn comes is due at once: "at 5" followed by "at 3"
    // fires both at 5 s, so lastFired_ never runs backwards.
    case ScriptEvent::Trigger::At: return std::max(event.time, lastFired_);
    case ScriptEvent::Trigger::After: return lastFired_ + event.time;
    case ScriptEvent::Trigger::On: break;
  }
  // Null for an `on` event keeps pump from returning early, so the screen is looked at on every
  // call.
  return std::nullopt;
}

}  // namespace console
