/*
 * Turns one port's wiring description into the object at the far end of its cable. An instrument
 * runs on the kernel passed in, while tty, tcp and rfc2217 lines need the host kernel and come
 * wrapped in a ReopeningEnd, which is given a callable that opens the line and another that takes
 * its notes. Those callables share ownership of a LineNotes, so held notes are printed when the
 * last of them is destroyed. The remaining kinds get a NullEnd.
 */
#include "machine/cabling.h"

#include <unistd.h>

#include <cstdio>
#include <ctime>
#include <mutex>
#include <string>
#include <vector>

#include "line/host_tty.h"
#include "line/instrument.h"
#include "line/null_end.h"
#include "line/reopening_end.h"
#include "line/rfc2217_end.h"
#include "line/tcp_end.h"
#include "machine/host_kernel.h"
#include "machine/rng.h"

namespace machine {
namespace {

// Notes of a host line going and coming back, on stderr with the time of
// day. Where stderr is a terminal the console draws its screen there too:
// the notes are held until the line is taken down, after the console has
// finished.
class LineNotes {
 public:
  LineNotes() : hold_(::isatty(STDERR_FILENO) != 0) {}
  // Needs no lock: the object is owned through shared_ptr, so this runs once the last owner is
  // gone and no take() can be under way.
  ~LineNotes() {
    for (const std::string& note : held_) std::fputs(note.c_str(), stderr);
  }
  LineNotes(const LineNotes&) = delete;
  LineNotes& operator=(const LineNotes&) = delete;

  void take(const std::string& note) {
    const std::time_t now = std::time(nullptr);
    std::tm local = {};
    ::localtime_r(&now, &local);
    char stamp[16];
    std::strftime(stamp, sizeof stamp, "%H:%M:%S", &local);
    const std::string line = "k450demo: " + std::string(stamp) + " " + note + "\n";
    // The text is complete by now, so the lock covers just the list or the write, and notes from
    // two threads cannot mix.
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

// The callback's own copy of the pointer keeps the notes alive for as long as the end keeps the
// callback.
std::shared_ptr<line::End> reopening(HostKernel& host, std::string name,
                                     std::shared_ptr<LineNotes> notes,
                                     line::ReopeningEnd::Opener open) {
  return std::make_shared<line::ReopeningEnd>(host, std::move(name), std::move(open),
                                              [notes](const std::string& note) { notes->take(note); });
}

// For lines whose opener writes no notes itself: the LineNotes made here belongs to the callback
// alone.
std::shared_ptr<line::End> reopening(HostKernel& host, std::string name,
                                     line::ReopeningEnd::Opener open) {
  return reopening(host, std::move(name), std::make_shared<LineNotes>(), std::move(open));
}

}  // namespace

std::shared_ptr<line::End> makeEnd(const LineSpec& wiring, int com, Kernel& kernel,
                                   HostKernel* host, std::uint64_t seed) {
  // Names the port in error texts and in the instrument's random stream: com 1 forks
  // "instrument-com1".
  const std::string item = "com" + std::to_string(com);
  switch (wiring.kind) {
    case LineSpec::Kind::Instrument:
      // Each instrument draws from its own stream, so its readings do not
      // depend on how often the CPU is preempted.
      return std::make_shared<line::Instrument>(wiring.instrument, kernel,
                                                Rng(seed).fork("instrument-" + item));
    case LineSpec::Kind::Tty:
      if (host == nullptr) throw DescriptionError(item + "=tty:" + wiring.path + ": needs mode=host");
      return reopening(*host, "tty:" + wiring.path,
                       line::HostTty::opener(*host, wiring.path, wiring.uucpLock));
    case LineSpec::Kind::Tcp: {
      const std::string name = "tcp:" + wiring.host + ":" + std::to_string(wiring.port);
      if (host == nullptr) throw DescriptionError(item + "=" + name + ": needs mode=host");
      // Address and port are copied because the opener can be called after `wiring` is gone; the
      // host kernel is held by bare pointer and must outlive the end.
      return reopening(*host, name, [host, address = wiring.host, port = wiring.port] {
        return std::make_unique<line::TcpEnd>(*host, address, port);
      });
    }
    case LineSpec::Kind::Rfc2217: {
      const std::string name = "rfc2217:" + wiring.host + ":" + std::to_string(wiring.port);
      if (host == nullptr) throw DescriptionError(item + "=" + name + ": needs mode=host");
      // One LineNotes serves both the reopening wrapper and the connection it opens, so their
      // notes share one lock and come out in the order they were taken.
      auto notes = std::make_shared<LineNotes>();
      return reopening(*host, name, notes,
                       [host, notes, address = wiring.host, port = wiring.port,
                        follow = wiring.followModemState] {
                         return std::make_unique<line::Rfc2217End>(
                             *host, address, port, follow,
                             [notes](const std::string& note) { notes->take(note); });
                       });
    }
    case LineSpec::Kind::None:
    case LineSpec::Kind::NullModem:
    case LineSpec::Kind::Absent:
      break;
  }
  return std::make_shared<line::NullEnd>();
}

}  // namespace machine
