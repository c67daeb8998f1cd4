/*
 * Decides whether one finished run did what its scenario calls for, and lists each disagreement as
 * text in the Verdict. judge works out from the keys what the menu should have led to, reads the
 * final screen, and gives both to judgeExit. Only if no problem has been noted by then does it
 * parse the trace and journal and call judgeLog, which checks the log against the bytes that
 * crossed the UART and an error screen against their timing. The helpers that return an optional
 * leave it empty when they find nothing wrong.
 */
#include "tools/k450campaign/verdict.h"

#include <cmath>
#include <cstdio>
#include <stdexcept>

#include "tools/k450campaign/models.h"

namespace campaign {
namespace {

constexpr const char* kTransmitTimeout = "ERROR: Transimtting from buffer to unit.";
constexpr const char* kReplyTimeout = "ERROR: waiting for unit to reply.";
constexpr const char* kQueueFailure = "ERROR: in placing characters in the Tx buffer.";

bool sanitizerSpoke(const std::string& text) {
  for (const char* mark : {"AddressSanitizer", "LeakSanitizer", "UndefinedBehaviorSanitizer", "runtime error:",
                           "ThreadSanitizer"}) {
    if (text.find(mark) != std::string::npos) return true;
  }
  return false;
}

// Fails the run unless its exit agrees with the screen it ended on.
void judgeExit(const Scenario& scenario, const RunOutput& run, const MenuOutcome& menu,
               const ScreenReading& screen, Verdict& verdict) {
  auto& problems = verdict.problems;
  // A run killed by the watchdog or by a signal is judged no further; the steps below need an exit
  // status.
  if (run.hung) {
    problems.push_back("hung: killed by the campaign's watchdog");
    return;
  }
  if (!run.exitStatus) {
    problems.push_back("ended by signal " + std::to_string(run.signal));
    return;
  }
  const int status = *run.exitStatus;
  if (status == 124) {
    // Only a test that nothing ends may still run at the limit, or wait on
    // an error screen that came too late for the 60 s of idling to pass.
    if (!scenario.scriptRunsOut || (screen.kind != ScreenKind::Test && screen.kind != ScreenKind::Error)) {
      problems.push_back("still running at its limit of " + std::to_string(scenario.limitSeconds) + " s on the " +
                         screenKindName(screen.kind) + " screen");
    }
    return;
  }
  // The screens on which the program stops until a key comes; only there can a used-up script be
  // the reason for exit 125.
  const bool waitsForKey = screen.kind == ScreenKind::Menu || screen.kind == ScreenKind::Error ||
                           screen.kind == ScreenKind::OpenFailure;
  if (status == 125) {
    if (!waitsForKey) problems.push_back("exit 125 (script ran out) on a screen that waits for no key");
    if (run.standardError.empty()) problems.push_back("exit 125 without a word on standard error");
    return;
  }
  if (!run.standardError.empty()) {
    problems.push_back("standard error not empty: " + run.standardError.substr(0, 200));
  }
  const bool fitted = scenario.cable[menu.com - 1] != "absent";
  switch (screen.kind) {
    case ScreenKind::Menu:
      problems.push_back("ended on the menu with exit " + std::to_string(status));
      break;
    case ScreenKind::Test:
    case ScreenKind::Cleared:
    case ScreenKind::Error:
      if (status != 0) problems.push_back("exit " + std::to_string(status) + " on the " +
                                          screenKindName(screen.kind) + " screen, not 0");
      break;
    case ScreenKind::OpenFailure:
      if (fitted || status != 3) {
        problems.push_back("port-open failure on COM" + std::to_string(menu.com) + " with exit " +
                           std::to_string(status) + (fitted ? ", but a UART is fitted there" : ", not 3"));
      }
      break;
    case ScreenKind::Other:
      problems.push_back("ended on an unrecognised screen, exit " + std::to_string(status));
      break;
  }
  // The checks above mostly fit the exit to the screen; these two fit the screen to the keys, so
  // exit 0 from the wrong screen still fails.
  if (menu.quits && screen.kind != ScreenKind::Cleared) problems.push_back("Escape on the menu did not quit");
  if (menu.starts && !fitted && screen.kind != ScreenKind::OpenFailure) {
    problems.push_back("COM" + std::to_string(menu.com) + " has no UART, yet no port-open failure");
  }
}

// Ten bits a character in 8n1 (start, eight data, stop): about 1.04 ms at 9600 baud.
double characterTime(std::uint32_t baud) { return 10.0 / baud; }

// The program writes to the chosen port's UART, to the UART that shares its
// IRQ (which the open silences), and to the 8259A, and nowhere else.
std::optional<std::uint16_t> strayWrite(const Trace& trace, int com) {
  constexpr std::uint16_t kBase[4] = {0x3F8, 0x2F8, 0x3E8, 0x2E8};
  const std::uint16_t chosen = kBase[com - 1];
  // The partner is two ports away: COM1 gives index 2, which is COM3, and COM4 gives 5 % 4 = 1,
  // which is COM2.
  const std::uint16_t partner = kBase[(com + 1) % 4];
  for (std::uint16_t address : trace.portsWritten) {
    const bool fits = (address >= chosen && address < chosen + 8) || (address >= partner && address < partner + 8) ||
                      address == 0x20 || address == 0x21;
    if (!fits) return address;
  }
  return std::nullopt;
}

// With matching framing both ends saw the same characters: what the
// instrument journaled as said must be what reached our UART, each reply
// ending when its last character arrived, and what it heard what left it.
std::optional<std::string> journalDisagrees(const Journal& journal, const PortTraffic& port) {
  std::size_t received = 0;
  std::string heard;
  for (const JournalEntry& entry : journal) {
    if (entry.kind != JournalEntry::Kind::Reply) {
      heard += entry.bytes;
      continue;
    }
    for (char c : entry.bytes) {
      // The length is tested first, so a reply longer than what arrived is reported and not read
      // past the end.
      if (received == port.received.size() || port.received[received].value != static_cast<std::uint8_t>(c)) {
        return "reply " + std::to_string(entry.number) + " of the journal is not what reached the UART";
      }
      ++received;
    }
    // An entry without bytes counts as a disagreement; testing that first also keeps received - 1
    // from being used before anything was received. The times may differ by up to 2e-6.
    if (entry.bytes.empty() || std::abs(port.received[received - 1].time - entry.end) > 2e-6) {
      return "reply " + std::to_string(entry.number) + " of the journal ends at another time than in the trace";
    }
  }
  std::string left;
  for (const TimedByte& byte : port.sent) left += static_cast<char>(byte.value);
  // The bytes heard must be the start of the bytes sent, and the rest may not hold a line feed:
  // with AB and a line feed heard, a trailing C passes, but C and a line feed is a whole line
  // missing from the journal.
  if (left.compare(0, heard.size(), heard) != 0 || left.find('\n', heard.size()) != std::string::npos) {
    return "what the instrument journaled as heard is not what left the UART";
  }
  return std::nullopt;
}

void judgeLog(const Scenario& scenario, const RunOutput& run, const MenuOutcome& menu,
              const ScreenReading& screen, const Trace& trace, const Journal& journal, Verdict& verdict) {
  auto& problems = verdict.problems;
  // A test can only have run if the keys started it and the chosen port has a UART.
  const bool opened = menu.starts && scenario.cable[menu.com - 1] != "absent";
  if (!run.log) {
    if (!scenario.priorLog.empty()) problems.push_back("RDGLOG.TXT of the earlier run is gone");
    if (opened && screen.kind != ScreenKind::Other) problems.push_back("RDGLOG.TXT was not created");
    return;
  }
  if (run.log->compare(0, scenario.priorLog.size(), scenario.priorLog) != 0) {
    problems.push_back("RDGLOG.TXT no longer begins with what the earlier run left");
    return;
  }
  if (!opened) {
    // With no test, a log may exist only as the earlier run's, unchanged to the byte.
    if (scenario.priorLog.empty() || *run.log != scenario.priorLog) {
      problems.push_back("RDGLOG.TXT created or written though no test ran");
    }
    return;
  }
  const auto lines = splitLog(run.log->substr(scenario.priorLog.size()));
  if (!lines) {
    problems.push_back("RDGLOG.TXT holds a line not ended by CR LF");
    return;
  }
  verdict.linesLogged = lines->size();

  if (const auto stray = strayWrite(trace, menu.com)) {
    char text[80];
    std::snprintf(text, sizeof text, "a write to port 0x%04x, which belongs to no UART of COM%d's IRQ", *stray, menu.com);
    problems.push_back(text);
  }
  const PortTraffic& port = trace.com[static_cast<std::size_t>(menu.com - 1)];
  const bool cabled = menu.com == scenario.instrumentCom;
  // At another rate or frame the characters can arrive altered, so the two records are not held
  // against each other.
  const bool sameFraming = cabled && menu.baud == scenario.instrumentBaud && scenario.instrumentFrame == "8n1";
  if (sameFraming) {
    if (const auto disagreement = journalDisagrees(journal, port)) problems.push_back(*disagreement);
  }
  const std::vector<TimedByte>& arrived = port.received;
  std::vector<double> requestStarts;
  for (const TimedByte& byte : port.sent) {
    if (byte.value == 'Y') requestStarts.push_back(byte.time);
  }
  const LogMatch match = matchLog(*lines, arrived, requestStarts, menu.enterTime);
  if (!match.matched) {
    problems.push_back(match.problem);
    return;
  }
  // The screen counts the entries before the reply it shows, so with 5 lines logged it must say 4;
  // at exit 124 it may also say 5. A screen with no count matches neither.
  if (screen.kind == ScreenKind::Test) {
    if (lines->empty()) {
      problems.push_back("the test screen is up, but nothing was logged");
    } else if (screen.logged != lines->size() - 1 &&
               !(run.exitStatus == 124 && screen.logged == lines->size())) {
      // Stopped at the limit, the run may have drawn a reply not yet logged.
      problems.push_back("the test screen counts " + (screen.logged ? std::to_string(*screen.logged) : "nothing") +
                         " entries before its reply, the log holds " + std::to_string(lines->size()));
    }
  }
  if (screen.kind == ScreenKind::Cleared && lines->empty()) {
    problems.push_back("the test ended on a cleared screen before any reply was logged");
  }
  if (screen.kind != ScreenKind::Error) return;
  const double lineEnd = match.lastLineEnds.front();
  std::optional<std::string> unjustified;
  if (screen.errorText == kTransmitTimeout) {
    unjustified = unjustifiedTransmitTimeout(port.sent, lineEnd, characterTime(menu.baud));
  } else if (screen.errorText == kReplyTimeout) {
    unjustified = unjustifiedReplyTimeout(port.sent, arrived, lineEnd, characterTime(menu.baud));
  } else if (screen.errorText == kQueueFailure) {
    unjustified = "the 512-byte transmit queue refused a 3-byte request";
  } else {
    unjustified = "unknown error text \"" + screen.errorText + "\"";
  }
  if (unjustified) problems.push_back(*unjustified);
}

}  // namespace

std::uint64_t fingerprint(const std::string& bytes) {
  // The 64-bit FNV-1a hash: each byte is XORed in before the multiplication, which wraps around.
  // An empty string gives this start value.
  std::uint64_t hash = 0xCBF29CE484222325ull;
  // The unsigned cast keeps bytes from 0x80 up from being sign-extended into the upper bits of the
  // hash.
  for (char c : bytes) hash = (hash ^ static_cast<unsigned char>(c)) * 0x100000001B3ull;
  return hash;
}

Verdict judge(const Scenario& scenario, const RunOutput& run) {
  Verdict verdict;
  auto& problems = verdict.problems;
  if (sanitizerSpoke(run.standardError)) problems.push_back("a sanitizer reported: " + run.standardError.substr(0, 400));
  const MenuOutcome menu = menuOutcome(scenario.keys);
  // Without a readable dump the reading keeps its defaults, and the problem added below makes
  // judge return before the trace is looked at.
  ScreenReading screen;
  if (!run.screen) {
    problems.push_back("no screen dump was written");
  } else if (const auto parsed = parseScreen(*run.screen)) {
    screen = readScreen(*parsed);
  } else {
    problems.push_back("the screen dump is not 25 lines");
  }
  verdict.finalScreen = screen.kind;
  judgeExit(scenario, run, menu, screen, verdict);
  // judgeLog builds on a run that ended as it should, so any problem so far stops here, with
  // linesLogged and traceHash not filled in.
  if (!problems.empty()) return verdict;

  try {
    // A missing trace or journal is parsed as empty text, and a runtime_error thrown in this block
    // becomes a problem of the run.
    const Trace trace = parseTrace(run.trace.value_or(""));
    const Journal journal = parseJournal(run.journal.value_or(""));
    verdict.traceHash = fingerprint(run.trace.value_or(""));
    judgeLog(scenario, run, menu, screen, trace, journal, verdict);
  } catch (const std::runtime_error& error) {
    problems.push_back(error.what());
  }
  return verdict;
}

}  // namespace campaign
