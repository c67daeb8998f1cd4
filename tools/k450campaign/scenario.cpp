/*
 * Turns a seed into one complete run and renders it as the text the program is given. Both entry
 * points fork a random stream from the seed and pass it, with the growing Scenario, through the
 * draw helpers; the cabled port and its rate are settled before the keys because the key presses
 * are aimed at them. The helpers share that one stream, so adding, dropping or reordering a draw
 * changes what existing seeds produce after it. The rendering methods are const and read only the
 * finished Scenario, so they can be called in any order.
 */
#include "tools/k450campaign/scenario.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <sstream>

#include "runtime/rng.h"
#include "tools/k450campaign/dialog_variation.h"
#include "tools/k450campaign/models.h"

namespace campaign {
namespace {

// In the order the menu steps through them: drawMenuKeys counts presses by index, with index 4 as
// the menu's start, so reordering this list sends the keys to the wrong rate.
constexpr std::array<std::uint32_t, 5> kBauds = {1200, 2400, 4800, 9600, 19200};
// Pause arguments, the awkward among them.
constexpr std::array<const char*, 11> kPauses = {"0", "0.05", "0.5", "1", "2.5", "-2",
                                                 "abc", "3", "1e0", " 2", "0.3x"};
// A part added here changes what pick returns for existing seeds. That is why drawPc swaps in
// "tl16c750" afterwards instead of listing it.
constexpr std::array<const char*, 5> kUarts = {"8250", "16450", "16550", "16550a", "16750"};

// Keys that no menu test matches in any of their bytes: not B, C, ENTER or
// Escape, and no F8 or F9 (whose second bytes are B and C).
constexpr std::array<const char*, 16> kInertKeys = {"x", "1", "Q", "SPACE", "TAB", "BKSP", "F1", "F5",
                                                    "F10", "F12", "UP", "LEFT", "HOME", "PGDN", "DEL", "z"};

// The result refers into `items`, so the array must outlive its use. N must be at least 1, since N
// - 1 is unsigned and would wrap.
template <typename T, std::size_t N>
const T& pick(runtime::Rng& rng, const std::array<T, N>& items) {
  return items[rng.between(0, N - 1)];
}

// Three decimals keep the whole milliseconds in which key times are drawn: 0.7 becomes "0.700".
std::string formatSeconds(double seconds) {
  char text[32];
  std::snprintf(text, sizeof text, "%.3f", seconds);
  return text;
}

// A reply line of random length whose bytes lean to the awkward ones.
std::string drawReply(runtime::Rng& rng) {
  constexpr std::array<unsigned char, 7> kAwkward = {'\r', '\n', 0x00, 0x11, 0x13, 0xFF, 0x1A};
  const std::uint64_t length = rng.chance(0.1) ? rng.between(51, 120) : rng.between(0, 50);
  // Settled once per reply, so about seven replies in ten have no deliberate awkward bytes. In the
  // others each byte is awkward with chance 0.15, any byte at all with 0.85 * 0.05 = 0.0425, and
  // printable otherwise.
  const double awkward = rng.chance(0.3) ? 0.15 : 0.0;
  std::string reply;
  for (std::uint64_t i = 0; i < length; ++i) {
    if (rng.chance(awkward)) {
      reply += static_cast<char>(pick(rng, kAwkward));
    } else if (rng.chance(0.05)) {
      reply += static_cast<char>(rng.between(0, 255));
    } else {
      reply += static_cast<char>(rng.between(0x20, 0x7E));
    }
  }
  return reply;
}

void drawInstrument(runtime::Rng& rng, Scenario& s) {
  s.instrumentBaud = pick(rng, kBauds);
  if (rng.chance(0.03)) s.instrumentFrame = rng.chance(0.5) ? "7e1" : "8n2";
  // The rare slow answer takes 4 to 7 seconds, the usual one at most 200 ms.
  s.turnaroundMs = static_cast<std::uint32_t>(rng.chance(0.05) ? rng.between(4000, 7000)
                                                               : rng.between(0, 200));
  // In the remaining runs `replies` stays empty, which makes machineDescription leave out the
  // replies file and the instrument generate its readings.
  if (rng.chance(0.6)) {
    const std::uint64_t count = rng.between(1, 12);
    for (std::uint64_t i = 0; i < count; ++i) s.replies.push_back(drawReply(rng));
  }
  struct Fault {
    double chance;
    const char* name;
    int lowest, highest;  // for name=N faults; 0, 0 for plain ones
  };
  constexpr std::array<Fault, 8> kFaults = {{
      {0.03, "silent", 0, 0},
      {0.04, "cts-off", 0, 0},
      {0.05, "lf-only", 0, 0},
      {0.05, "long", 0, 0},
      {0.04, "flood", 0, 0},
      {0.05, "garbage", 0, 0},
      {0.08, "drop", 1, 5},
      {0.06, "quit-after", 0, 5},
  }};
  // Each fault is drawn on its own, so one run can combine several, or have none.
  for (const Fault& fault : kFaults) {
    if (!rng.chance(fault.chance)) continue;
    std::string option = fault.name;
    // The test is on `highest` because a lowest value of 0 is legitimate: "quit-after" can be
    // drawn as "quit-after=0", while "silent" is written without a number.
    if (fault.highest > 0) {
      option += "=" + std::to_string(rng.between(static_cast<std::uint64_t>(fault.lowest),
                                                 static_cast<std::uint64_t>(fault.highest)));
    }
    s.faults.push_back(option);
  }
  // CTS dropped after each reply and raised again, now and then for about
  // as long as the request may wait.
  if (rng.chance(0.12)) {
    // Three in ten of the busy runs hold CTS off for 4500 to 6500, the rest for at most 400.
    const bool nearLimit = rng.chance(0.3);
    s.faults.push_back("busy=" + std::to_string(nearLimit ? rng.between(4500, 6500) : rng.between(1, 400)));
  }
}

// Needs s.seed set already, as the second stream is forked from it. Leaves s.instrumentCom for
// drawKeys to aim at.
void drawPc(runtime::Rng& rng, Scenario& s) {
  // The datasheet 16750 answers the driver's probe as a 16550A does: half
  // the 16550As drawn are that part instead, from a stream of their own so
  // that every other draw of a seed stays as it was.
  runtime::Rng datasheet = runtime::Rng(s.seed).fork("datasheet 16750");
  s.instrumentCom = rng.chance(0.85) ? 1 : 2;
  for (int i = 0; i < 4; ++i) {
    // COM1 and COM2 are present in every run and the instrument goes on one of them, so the cable
    // set at the end never lands on an absent port.
    const bool fitted = i < 2 || rng.chance(0.15);
    s.uart[i] = fitted ? pick(rng, kUarts) : "";
    if (s.uart[i] == "16550a" && datasheet.chance(0.5)) s.uart[i] = "tl16c750";
    s.cable[i] = fitted ? "none" : "absent";
  }
  s.cable[s.instrumentCom - 1] = "instrument";
}

// Presses that step the menu from its start (19200, COM1) to `baud`, `com`,
// with inert keys between and now and then a group of keys at one moment.
double drawMenuKeys(runtime::Rng& rng, Scenario& s, std::uint32_t baud, int com) {
  std::vector<std::string> presses;
  // Counts forward from index 4 with wrap-around: 19200 takes 0 presses, 1200 takes 1 and 9600
  // takes 4, since (4 + 4) % 5 is 3.
  std::size_t baudSteps = 0;
  while (kBauds[(4 + baudSteps) % 5] != baud) ++baudSteps;
  // A full extra lap of the five rates ends on the same one, so the target holds while the
  // wrap-around is exercised.
  if (rng.chance(0.1)) baudSteps += 5;
  for (std::size_t i = 0; i < baudSteps; ++i) {
    presses.push_back(rng.chance(0.2) ? "F8" : rng.chance(0.5) ? "b" : "B");
  }
  // COM1 is the start, so COM3 takes 2 presses; the extra lap is 4 because the menu cycles through
  // four ports.
  std::size_t comSteps = static_cast<std::size_t>(com - 1);
  if (rng.chance(0.1)) comSteps += 4;
  for (std::size_t i = 0; i < comSteps; ++i) {
    // Port presses go in at random places among the rate presses. The two settings step
    // independently, so only the number of each matters, not their order.
    const std::size_t at = static_cast<std::size_t>(rng.between(0, presses.size()));
    presses.insert(presses.begin() + static_cast<std::ptrdiff_t>(at),
                   rng.chance(0.2) ? "F9" : rng.chance(0.5) ? "c" : "C");
  }
  // The first press comes 0.2 to 0.7 seconds after the start, and each later one 0.1 to 0.5
  // seconds after the press before it, plus 0.2 where an inert key comes between.
  double at = 0.2 + static_cast<double>(rng.between(0, 500)) / 1000;
  for (const std::string& press : presses) {
    if (rng.chance(0.15)) {
      s.keys.push_back({at, {pick(rng, kInertKeys)}});
      at += 0.2;
    }
    KeyGroup group{at, {press}};
    // A key typed before the step was handled is discarded with the flush.
    if (rng.chance(0.05)) group.keys.push_back(rng.chance(0.5) ? "B" : "C");
    s.keys.push_back(group);
    at += 0.1 + static_cast<double>(rng.between(0, 400)) / 1000;
  }
  // Already past the last press by its drawn gap, so the caller can put ENTER or ESC at this
  // moment.
  return at;
}

// Groups are appended in time order throughout. The limit is set on each way out and lies well
// after the last key.
void drawKeys(runtime::Rng& rng, Scenario& s) {
  // The other draw is from all the rates and can hit the instrument's own again, so a false
  // `matchBaud` does not promise a mismatch. The same goes for the port below.
  const bool matchBaud = rng.chance(0.85);
  const std::uint32_t baud = matchBaud ? s.instrumentBaud : pick(rng, kBauds);
  const int com = rng.chance(0.85) ? s.instrumentCom : static_cast<int>(rng.between(1, 4));
  double at = drawMenuKeys(rng, s, baud, com);
  // Escape in place of ENTER: the run leaves from the menu and no test is started.
  if (rng.chance(0.03)) {
    s.keys.push_back({at, {"ESC"}});
    s.limitSeconds = at + 90;
    return;
  }
  KeyGroup enter{at, {"ENTER"}};
  if (rng.chance(0.05)) enter.keys.push_back(pick(rng, kInertKeys));
  s.keys.push_back(enter);

  const double testLength = static_cast<double>(rng.between(100, 40'000)) / 1000;
  const double end = at + testLength;
  const std::uint64_t stray = rng.chance(0.3) ? rng.between(1, 4) : 0;
  // Drawn in any order and sorted before use, to keep the key script chronological. With a
  // testLength of 2.5 the offsets run from 0.001 to 2.5 seconds after ENTER, so none falls after
  // the Escape.
  std::vector<double> times;
  for (std::uint64_t i = 0; i < stray; ++i) {
    times.push_back(at + static_cast<double>(rng.between(1, static_cast<std::uint64_t>(testLength * 1000))) / 1000);
  }
  std::sort(times.begin(), times.end());
  for (double t : times) s.keys.push_back({t, {pick(rng, kInertKeys)}});
  // Returns before the Escape and the later keys are added. The flag tells describe, and other
  // readers of the scenario, that their absence is intended.
  if (rng.chance(0.04)) {
    s.scriptRunsOut = true;
    s.limitSeconds = end + 75;
    return;
  }
  s.keys.push_back({end, {"ESC"}});
  // Keys for a failure screen that may be up by then.
  if (rng.chance(0.7)) s.keys.push_back({end + 3 + static_cast<double>(rng.between(0, 9000)) / 1000, {"SPACE"}});
  // The SPACE above comes at end + 3 + 9 = end + 12 at the latest, so this group never precedes
  // it.
  if (rng.chance(0.3)) s.keys.push_back({end + 12, {"x", "y", "z"}});
  s.limitSeconds = end + 120;
}

}  // namespace

// Tries the named keys, then a two-digit hex form, and otherwise returns the text unchanged, so
// "x" gives one byte and an empty name gives none.
std::string dosBytes(const std::string& key) {
  struct Named {
    const char* name;
    const char* bytes;
    std::size_t length;
  };
  // The length is stored because function and cursor keys begin with a zero byte, at which a plain
  // C string would end: F1 would come out empty.
  static constexpr std::array<Named, 27> kNamed = {{
      {"ENTER", "\r", 1},      {"ESC", "\x1b", 1},      {"BKSP", "\b", 1},       {"TAB", "\t", 1},
      {"SPACE", " ", 1},       {"F1", "\0\x3b", 2},     {"F2", "\0\x3c", 2},     {"F3", "\0\x3d", 2},
      {"F4", "\0\x3e", 2},     {"F5", "\0\x3f", 2},     {"F6", "\0\x40", 2},     {"F7", "\0\x41", 2},
      {"F8", "\0\x42", 2},     {"F9", "\0\x43", 2},     {"F10", "\0\x44", 2},    {"F11", "\0\x85", 2},
      {"F12", "\0\x86", 2},    {"UP", "\0\x48", 2},     {"DOWN", "\0\x50", 2},   {"LEFT", "\0\x4b", 2},
      {"RIGHT", "\0\x4d", 2},  {"HOME", "\0\x47", 2},   {"END", "\0\x4f", 2},    {"PGUP", "\0\x49", 2},
      {"PGDN", "\0\x51", 2},   {"INS", "\0\x52", 2},    {"DEL", "\0\x53", 2},
  }};
  for (const Named& named : kNamed) {
    if (key == named.name) return std::string(named.bytes, named.length);
  }
  // "0x1b" gives the single byte 27. std::stoi throws std::invalid_argument when no hex digit
  // follows the prefix.
  if (key.size() == 4 && key.rfind("0x", 0) == 0) {
    return std::string(1, static_cast<char>(std::stoi(key.substr(2), nullptr, 16)));
  }
  return key;
}

Scenario drawScenario(std::uint64_t seed) {
  Scenario s;
  s.seed = seed;
  // The named fork keeps these draws apart from the "datasheet 16750" stream that drawPc makes
  // from the same seed.
  runtime::Rng rng = runtime::Rng(seed).fork("campaign");
  drawPc(rng, s);
  drawInstrument(rng, s);
  if (rng.chance(0.4)) s.pauseArgument = pick(rng, kPauses);
  if (rng.chance(0.2)) s.priorLog = "12.5 V\r\nearlier run\r\n";
  drawKeys(rng, s);
  return s;
}

Scenario drawScriptScenario(std::uint64_t seed, const line::DialogScript& recorded) {
  Scenario s;
  s.seed = seed;
  runtime::Rng rng = runtime::Rng(seed).fork("campaign");
  drawPc(rng, s);
  // Replaces the "instrument" that drawPc has just set, so this must follow it. drawInstrument is
  // not called, so no faults or replies are drawn.
  s.cable[s.instrumentCom - 1] = "script";
  const auto settings = std::find_if(recorded.entries.begin(), recorded.entries.end(), [](const auto& entry) {
    return entry.op == line::DialogEntry::Op::LineSettings;
  });
  if (settings != recorded.entries.end()) {
    // The menu's rates are whole numbers: a recorded rate that is none of
    // them is never matched, and every run ends in the reply time-out.
    s.instrumentBaud = static_cast<std::uint32_t>(settings->framing.baud + 0.5);
    // The frame is taken from the text form of the settings: the three characters after its last
    // space, such as "8n1".
    const std::string frame = line::dialogLineSettingsLine(0, settings->framing);
    s.instrumentFrame = frame.substr(frame.rfind(' ') + 1, 3);
  }
  if (rng.chance(0.4)) s.pauseArgument = pick(rng, kPauses);
  if (rng.chance(0.2)) s.priorLog = "12.5 V\r\nearlier run\r\n";
  // Without a recorded rate the keys aim mostly at the default 19200. They must be drawn before
  // the assignment below, which works out from them the rate the menu ends on.
  drawKeys(rng, s);
  // A script that records no rate follows the UART's.
  if (settings == recorded.entries.end()) s.instrumentBaud = menuOutcome(s.keys).baud;
  // A stream of its own, so changes to the draws above leave a seed's dialog variation as it was.
  DialogVariation variation = varyDialog(recorded, runtime::Rng(seed).fork("dialog"));
  s.dialog = std::move(variation.script);
  s.dialogChanges = std::move(variation.changes);
  return s;
}

std::string Scenario::machineDescription(const std::string& dir) const {
  std::ostringstream out;
  out << "mode=sim seed=" << seed << " limit=" << formatSeconds(limitSeconds) << " console=headless"
      << " keys=" << dir << "/keys.txt screen=" << dir << "/screen.txt trace=" << dir << "/trace.txt";
  for (int i = 0; i < 4; ++i) {
    const std::string com = "com" + std::to_string(i + 1);
    if (cable[i] == "instrument") {
      out << ' ' << com << "=instrument:baud=" << instrumentBaud << ",frame=" << instrumentFrame
          << ",turnaround=" << turnaroundMs << ",journal=" << dir << "/journal.txt";
      if (!replies.empty()) out << ",replies=" << dir << "/replies.txt";
      for (const std::string& fault : faults) out << ',' << fault;
    } else if (cable[i] == "script") {
      out << ' ' << com << "=script:" << dir << "/dialog.script,journal=" << dir << "/journal.txt";
    } else {
      out << ' ' << com << '=' << cable[i];
    }
    // Left out for an absent port, whose variant is empty. A fitted one gives, for example, "
    // com1.uart=8250".
    if (!uart[i].empty()) out << ' ' << com << ".uart=" << uart[i];
  }
  return out.str();
}

// One line per group, in stored order: a group at 0.7 with ENTER and x becomes "at 0.700 ENTER x".
std::string Scenario::keyScript() const {
  std::string script;
  for (const KeyGroup& group : keys) {
    script += "at " + formatSeconds(group.at);
    for (const std::string& key : group.keys) script += ' ' + key;
    script += '\n';
  }
  return script;
}

// One line per reply, an empty reply giving an empty line. Line feeds inside a reply are escaped,
// so a real one always ends a reply.
std::string Scenario::repliesFile() const {
  std::string file;
  for (const std::string& reply : replies) {
    for (char c : reply) {
      // Unsigned, because a plain char may be negative: 0xFF would then print as more than two hex
      // digits.
      const auto byte = static_cast<unsigned char>(c);
      if (byte == '\\') {
        // Doubled so that a literal backslash cannot be taken for the start of an escape: the
        // bytes A, 0xFF, backslash become A\xff\\.
        file += "\\\\";
      } else if (byte < 0x20 || byte >= 0x7F) {
        char escape[8];
        std::snprintf(escape, sizeof escape, "\\x%02x", byte);
        file += escape;
      } else {
        file += c;
      }
    }
    file += '\n';
  }
  return file;
}

std::string Scenario::describe() const {
  std::ostringstream out;
  // A fixed placeholder for the directory keeps the report the same wherever the run took place.
  out << "  machine: " << machineDescription("DIR") << '\n';
  if (scriptRunsOut) out << "  the script runs out: no Escape\n";
  out << "  pause argument: " << (pauseArgument ? "\"" + *pauseArgument + "\"" : "none") << '\n';
  if (!dialog.empty()) {
    out << "  dialog: " << (dialogChanges.empty() ? "as recorded" : "the recorded one with") << '\n';
    for (const std::string& change : dialogChanges) out << "    " << change << '\n';
  } else {
    out << "  replies: " << (replies.empty() ? "generated" : std::to_string(replies.size()) + " from file") << '\n';
  }
  out << "  keys:\n";
  std::istringstream script(keyScript());
  for (std::string line; std::getline(script, line);) out << "    " << line << '\n';
  return out.str();
}

}  // namespace campaign
