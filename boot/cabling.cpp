#include "boot/cabling.h"

#include <unistd.h>

#include <cstdio>
#include <ctime>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "line/host/host_tty.h"
#include "line/protocol/dialog_recorder.h"
#include "line/host/line_name.h"
#include "line/simulated/instrument.h"
#include "line/simulated/script_end.h"
#include "line/simulated/null_end.h"
#include "line/simulated/null_modem.h"
#include "line/host/reopening_end.h"
#include "line/host/rfc2217_end.h"
#include "line/host/tcp_end.h"
#include "runtime/bounded_input.h"
#include "runtime/host_kernel.h"
#include "runtime/line_writer.h"
#include "runtime/rng.h"

namespace boot {
namespace {

using runtime::HostKernel;
using runtime::Kernel;
using runtime::Rng;

// Notes of a host line going and coming back, on stderr with the time of
// day. Where stderr is a terminal the console draws its screen there too:
// the notes are held until the line is taken down, after the console has
// finished.
class LineNotes {
 public:
  LineNotes() : hold_(::isatty(STDERR_FILENO) != 0) {}
  // Runs once the last callback sharing the object is gone, so no other thread can still be adding
  // notes and the lock is not needed.
  ~LineNotes() {
    for (const std::string& note : held_) std::fputs(note.c_str(), stderr);
  }
  LineNotes(const LineNotes&) = delete;
  LineNotes& operator=(const LineNotes&) = delete;

  // The time is put into the text here, so a held note shows when it was taken and not when it was
  // printed.
  void take(const std::string& note) {
    const std::time_t now = std::time(nullptr);
    std::tm local = {};
    ::localtime_r(&now, &local);
    char stamp[16];
    std::strftime(stamp, sizeof stamp, "%H:%M:%S", &local);
    const std::string line = "k450demo: " + std::string(stamp) + " " + note + "\n";
    // Covers both the list and the direct write, so that notes from different threads neither
    // corrupt held_ nor overtake each other halfway.
    std::lock_guard guard(lock_);
    if (hold_) {
      held_.push_back(line);
    } else {
      std::fputs(line.c_str(), stderr);
    }
  }

 private:
  const bool hold_;
  std::mutex lock_;
  std::vector<std::string> held_;
};

// `ctsRemedy`: what to say, with the line's name, when its CTS never came
// on and nothing was sent (see ReopeningEnd); none for a line whose CTS
// stands for the connection.
// The notes a line has taken: a server that misbehaves again once the line
// is made again is not said of again.
class SaidOnce {
 public:
  bool first(const std::string& note) {
    std::lock_guard guard(lock_);
    return said_.insert(note).second;
  }

 private:
  std::mutex lock_;
  std::set<std::string> said_;
};

std::shared_ptr<platform::End> reopening(HostKernel& host, std::string name,
                                         std::shared_ptr<LineNotes> notes,
                                         line::ReopeningEnd::Opener open, std::string ctsRemedy = {}) {
  auto end = std::make_shared<line::ReopeningEnd>(host, std::move(name), std::move(open),
                                                  [notes](const std::string& note) { notes->take(note); });
  end->sayWhenCtsNeverCame(std::move(ctsRemedy));
  end->sayWhatWasInFlight();
  return end;
}

// For lines whose opener writes no notes itself: the new LineNotes belongs to this one line.
std::shared_ptr<platform::End> reopening(HostKernel& host, std::string name,
                                         line::ReopeningEnd::Opener open) {
  return reopening(host, std::move(name), std::make_shared<LineNotes>(), std::move(open));
}

std::string comItem(int com) { return "com" + std::to_string(com); }

std::shared_ptr<platform::End> makeEnd(const LineSpec& wiring, int com, Kernel& kernel,
                                       HostKernel* host, std::uint64_t seed) {
  const std::string item = "com" + std::to_string(com);
  switch (wiring.kind) {
    case LineSpec::Kind::Instrument:
      // Each instrument draws from its own stream, so its readings do not
      // depend on how often the CPU is preempted.
      return std::make_shared<line::Instrument>(wiring.instrument, kernel, line::instrumentRng(seed, com));
    case LineSpec::Kind::Script:
      return std::make_shared<line::ScriptEnd>(line::loadDialogScript("script", wiring.script.path), kernel,
                                               wiring.script.journalPath);
    case LineSpec::Kind::Tty: {
      if (host == nullptr) throw DescriptionError(item + "=" + line::ttyLineName(wiring.path) + ": needs mode=host");
      auto notes = std::make_shared<LineNotes>();
      return reopening(*host, line::ttyLineName(wiring.path), notes,
                       line::HostTty::opener(*host, wiring.path, wiring.uucpLock,
                                             [notes](const std::string& note) { notes->take(note); }),
                       "wire the cable's CTS to the instrument's RTS");
    }
    case LineSpec::Kind::Tcp: {
      const std::string name = line::tcpLineName(wiring.host, wiring.port);
      if (host == nullptr) throw DescriptionError(item + "=" + name + ": needs mode=host");
      return reopening(*host, name, [host, address = wiring.host, port = wiring.port] {
        return std::make_unique<line::TcpEnd>(*host, address, port);
      });
    }
    case LineSpec::Kind::Rfc2217: {
      const std::string name = line::rfc2217LineName(wiring.host, wiring.port);
      if (host == nullptr) throw DescriptionError(item + "=" + name + ": needs mode=host");
      auto notes = std::make_shared<LineNotes>();
      auto said = std::make_shared<SaidOnce>();
      return reopening(*host, name, notes,
                       [host, notes, said, address = wiring.host, port = wiring.port,
                        follow = wiring.followModemState] {
                         return std::make_unique<line::Rfc2217End>(
                             *host, address, port, follow, [notes, said](const std::string& note) {
                               if (said->first(note)) notes->take(note);
                             });
                       },
                       "give " + name + ",local where the far port has no modem lines (a pty), or wire its cable's CTS");
    }
    case LineSpec::Kind::None:
    case LineSpec::Kind::NullModem:
    case LineSpec::Kind::Absent:
      break;
  }
  return std::make_shared<line::NullEnd>();
}

}  // namespace

machine::Board boardOf(const Description& description) {
  machine::Board board;
  board.mode = description.mode;
  board.seed = description.seed;
  for (std::size_t i = 0; i < board.com.size(); ++i) {
    const ComSpec& port = description.com[i];
    board.com[i].fitted = port.line.kind != LineSpec::Kind::Absent;
    board.com[i].uart = port.uart;
    board.com[i].powerOnMcr = port.powerOnMcr;
  }
  board.picImr = description.picImr;
  board.trace = description.trace;
  board.wave = description.wave;
  board.wire = description.wire;
  board.text = description.text;
  return board;
}

machine::Ends makeEnds(const Description& description, Kernel& kernel, HostKernel* host) {
  machine::Ends ends;
  for (int i = 0; i < 4; ++i) {
    const LineSpec& cable = description.com[static_cast<std::size_t>(i)].line;
    if (cable.kind != LineSpec::Kind::NullModem) continue;
    const int peer = cable.peer - 1;
    const std::string item = comItem(i + 1) + "=nullmodem:" + std::to_string(cable.peer);
    if (peer < 0 || peer > 3 || peer == i) throw DescriptionError(item + ": no such other port");
    const LineSpec& back = description.com[static_cast<std::size_t>(peer)].line;
    if (back.kind == LineSpec::Kind::Absent) {
      throw DescriptionError(item + ": " + comItem(peer + 1) + " has no UART");
    }
    if (back.kind == LineSpec::Kind::NullModem && back.peer != i + 1) {
      throw DescriptionError(item + ": " + comItem(peer + 1) + " is cabled elsewhere");
    }
    if (ends[static_cast<std::size_t>(i)]) continue;  // made from the other side
    // The null-modem cable replaces whatever the peer had. In real time it
    // holds a character back while the far receiver is full: a late host
    // thread must not lose what a real PC's interrupt would have drained.
    auto [mine, theirs] = host ? line::makeHoldingNullModem(*host) : line::makeNullModem();
    ends[static_cast<std::size_t>(i)] = mine;
    ends[static_cast<std::size_t>(peer)] = theirs;
  }
  for (int i = 0; i < 4; ++i) {
    const LineSpec& cable = description.com[static_cast<std::size_t>(i)].line;
    auto& end = ends[static_cast<std::size_t>(i)];
    if (cable.kind == LineSpec::Kind::Absent || end) continue;
    end = makeEnd(cable, i + 1, kernel, host, description.seed);
  }
  // The recorder goes on the cable next to the UART, in front of whatever
  // the far end is.
  for (int i = 0; i < 4; ++i) {
    const std::string& path = description.com[static_cast<std::size_t>(i)].record;
    auto& end = ends[static_cast<std::size_t>(i)];
    if (path.empty() || !end) continue;
    try {
      end = std::make_shared<line::DialogRecorder>(
          end, kernel, path, host ? runtime::LineWriter::Flush::PerLine : runtime::LineWriter::Flush::WhenFull);
    } catch (const std::runtime_error& error) {
      throw std::runtime_error(comItem(i + 1) + ".record=" + runtime::shownName(path) + ": " + error.what());
    }
  }
  return ends;
}

// The ends need the kernels, which the base passes to the callback. It refers to `description`
// without copying it, so it must not be called once that object is gone.
DescribedMachine::DescribedMachine(const Description& description)
    : Machine(boardOf(description), [&description](Kernel& kernel, HostKernel* host) {
        return makeEnds(description, kernel, host);
      }) {}

}  // namespace boot
