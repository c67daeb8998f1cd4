// k450sim: the simulated bench instrument, or a recorded dialog with one,
// on a pty, a host tty or a TCP port, so that the poller can be tried end
// to end without the hardware.
// It runs until SIGINT, SIGTERM or SIGHUP, and then puts the device back.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <mutex>
#include <string>
#include <vector>

#include "line/host/host_tty.h"
#include "line/simulated/instrument.h"
#include "line/simulated/script_end.h"
#include "line/host/line_error.h"
#include "line/host/line_name.h"
#include "line/host/reopening_end.h"
#include "line/host/tcp_end.h"
#include "runtime/bounded_input.h"
#include "runtime/host_kernel.h"
#include "runtime/line_writer.h"
#include "runtime/rng.h"
#include "tools/k450sim/bridge.h"
#include "tools/k450sim/com_port_server_end.h"
#include "tools/k450sim/command_line.h"
#include "tools/k450sim/hex_rows.h"
#include "tools/k450sim/pty_end.h"
#include "tools/k450sim/waiting_clients.h"
#include "version/version.h"

namespace {

constexpr int kUsageStatus = 2;
// How often a client that has stopped sending is looked at, to see whether
// all it is owed has gone out.
constexpr int kFinishingPollMs = 20;
// How long a client that comes while another is leaving waits for it to
// have had all it is owed, before it is turned away instead of served.
constexpr auto kHandOver = std::chrono::milliseconds(500);

// Whether a client has shut its sending side down and all it sent has been
// read: a peek then finds the end of file, however often it looks.
bool closedItsSide(int socket) {
  char byte;
  return ::recv(socket, &byte, 1, MSG_PEEK | MSG_DONTWAIT) == 0;
}

class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

// The stop signals, as a descriptor to wait on beside the others.
int stopSignals() {
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  sigaddset(&signals, SIGHUP);
  // Blocked before any thread starts, so that every thread inherits it.
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  return ::signalfd(-1, &signals, SFD_CLOEXEC);
}

class Simulator {
 public:
  Simulator(const tools::SimOptions& options, int stop)
      : options_(options), far_(options.instrument), stop_(stop), gone_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
    // One journal for every client, opened here: each far end made for a
    // client would start it over.
    far_.journalPath.clear();
    const std::string& journal = options_.instrument.journalPath;
    if (!journal.empty()) {
      try {
        journal_ = std::make_unique<runtime::LineWriter>(journal, runtime::LineWriter::Flush::PerLine);
      } catch (const std::runtime_error& error) {
        throw line::InstrumentOptionError("journal=" + runtime::shownName(journal) + ": " + error.what());
      }
    }
    // Refuses a replies file or a script it cannot read now, not when a
    // peer comes.
    if (!options_.scriptPath.empty()) {
      script_ = std::make_unique<line::DialogScript>(line::loadDialogScript("--script", options_.scriptPath));
    } else {
      line::Instrument(far_, kernel_, runtime::Rng(options_.seed));
    }
    kernel_.start();
  }
  ~Simulator() { kernel_.stop(); }

  void servePty() {
    std::string path;
    auto master = line::HostTty::createPty(kernel_, path);
    // Held open so that the master does not hang up between the programs
    // that open and close the slave; the rate they set is read there.
    const Fd slave(::open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC));
    if (slave.get() < 0) throw line::LineError(path + ": " + std::strerror(errno));
    std::vector<std::string> unseen;
    if (options_.instrument.ctsOff) unseen.push_back("--cts-off");
    if (options_.instrument.busyMs != 0) unseen.push_back("--busy");
    if (!unseen.empty()) {
      std::fprintf(stderr, "k450sim: %s cannot reach the other side of a pty, which has no modem lines\n",
                   unseen.size() == 1 ? unseen[0].c_str() : (unseen[0] + " and " + unseen[1]).c_str());
    }
    // Said once the pty has the far end's rate: a program that opens it
    // then and sets its own keeps it.
    announce_ = path;
    serve(std::make_unique<tools::PtyEnd>(std::move(master), slave.get()), false);
  }

  // A tty that goes away (an adapter pulled out) is opened again when it
  // comes back, as the poller's own tty line is.
  void serveTty() {
    const std::string path = options_.path;
    const auto note = [](const std::string& text) { std::fprintf(stderr, "k450sim: %s\n", text.c_str()); };
    serve(std::make_unique<line::ReopeningEnd>(kernel_, line::ttyLineName(path),
                                               line::HostTty::opener(kernel_, path, true, note), note),
          false);
  }

  // One client at a time, raw or over RFC 2217; one that comes while
  // another is served is told so and closed, unless that one is leaving.
  void serveListen(bool rfc2217) {
    const Fd listener(listen());
    for (;;) {
      int client = waiting_.takeNext();
      if (client < 0) {
        pollfd ready[2] = {{stop_, POLLIN, 0}, {listener.get(), POLLIN, 0}};
        if (::poll(ready, 2, -1) < 0) {
          if (errno == EINTR) continue;
          throw line::LineError(std::string("poll: ") + std::strerror(errno));
        }
        if (ready[0].revents != 0) return;
        if (ready[1].revents == 0) continue;
        client = ::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0) continue;
      }
      if (options_.verbose) std::fprintf(stderr, "k450sim: connected\n");
      journalSession(client);
      std::unique_ptr<line::StreamEnd> end;
      if (rfc2217) {
        end = std::make_unique<tools::ComPortServerEnd>(kernel_, client);
      } else {
        end = std::make_unique<line::TcpEnd>(kernel_, client);
      }
      // A client that shuts its sending side down still gets its replies.
      const int done = done_.get();
      end->setSendingDoneListener([done] {
        const std::uint64_t one = 1;
        [[maybe_unused]] const ssize_t n = ::write(done, &one, sizeof one);
      });
      line::StreamEnd* stream = end.get();
      if (!serve(std::move(end), true, listener.get(), stream, client)) return;
      if (options_.verbose) std::fprintf(stderr, "k450sim: disconnected\n");
    }
  }

 private:
  int listen() {
    const std::string option = options_.where == tools::SimOptions::Where::Rfc2217 ? "--rfc2217 " : "--listen ";
    const std::string name = option + runtime::shownName(options_.host) + ":" + std::to_string(options_.port);
    addrinfo hints = {};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICSERV | AI_PASSIVE;
    addrinfo* found = nullptr;
    const int status =
        ::getaddrinfo(options_.host.c_str(), std::to_string(options_.port).c_str(), &hints, &found);
    if (status != 0) throw line::LineError(name + ": " + ::gai_strerror(status));
    int error = EADDRNOTAVAIL;
    for (const addrinfo* address = found; address != nullptr; address = address->ai_next) {
      // Non-blocking: every waiting connection is taken, until none is left.
      const int fd = ::socket(address->ai_family, address->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
      if (fd < 0) continue;
      const int on = 1;
      ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
      if (::bind(fd, address->ai_addr, address->ai_addrlen) == 0 && ::listen(fd, SOMAXCONN) == 0) {
        ::freeaddrinfo(found);
        printAddress(fd);
        return fd;
      }
      error = errno;
      ::close(fd);
    }
    ::freeaddrinfo(found);
    throw line::LineError(name + ": " + std::strerror(error));
  }

  void printAddress(int fd) {
    sockaddr_storage address = {};
    socklen_t length = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    char host[NI_MAXHOST];
    char port[NI_MAXSERV];
    ::getnameinfo(reinterpret_cast<sockaddr*>(&address), length, host, sizeof host, port,
                  sizeof port, NI_NUMERICHOST | NI_NUMERICSERV);
    const bool v6 = address.ss_family == AF_INET6;
    std::printf(v6 ? "[%s]:%s\n" : "%s:%s\n", host, port);
    std::fflush(stdout);
  }

  // Runs the instrument on `end` until a stop signal (false) or, when
  // `untilGone`, until the peer has gone (true). A client that comes to
  // `listener` meanwhile is turned away, or while the one on `socket` is
  // leaving, waits to be served next. `stream`, the socket end, may stop
  // sending: it is then served until the instrument has answered what it
  // heard and the answers have been written.
  bool serve(std::unique_ptr<platform::End> end, bool untilGone, int listener = -1,
             line::StreamEnd* stream = nullptr, int socket = -1) {
    // The instrument, or the recorded dialog from its start.
    std::unique_ptr<line::Instrument> instrument;
    std::unique_ptr<line::ScriptEnd> script;
    platform::End* far = nullptr;
    const platform::Framing* framing = nullptr;
    if (script_) {
      script = std::make_unique<line::ScriptEnd>(*script_, kernel_, far_.journalPath,
                                                 line::framingOf(options_.instrument));
      // The host line goes to each rate and frame the script records.
      script->setFramingListener([host = end.get()](const platform::Framing& set) { host->framingChanged(set); });
      far = script.get();
      framing = &script->framing();
    } else {
      // Each client gets the readings from the start, those of k450demo's
      // built-in instrument on COM1 with the same seed.
      instrument = std::make_unique<line::Instrument>(far_, kernel_,
                                                      line::instrumentRng(options_.seed, 1));
      far = instrument.get();
      framing = &instrument->framing();
    }
    if (options_.verbose || journal_) {
      // The journal's line (time, kind, bytes escaped); with --verbose the
      // same on stderr, then the bytes in hex.
      const auto take = [this](const line::JournalEntry& entry) {
        const std::string text = line::describe(entry);
        if (journal_) journal_->write(text + "\n");
        if (options_.verbose) std::fprintf(stderr, "%s\n%s", text.c_str(), tools::hexRows(entry.bytes).c_str());
      };
      if (script) script->setListener(take);
      if (instrument) instrument->setListener(take);
    }
    // Whether the far end has answered all it heard.
    const auto answered = [&] { return script ? script->caughtUp() : answeredAll(*instrument); };
    const int gone = gone_.get();
    std::unique_ptr<tools::Bridge> bridge;
    {
      std::lock_guard guard(kernel_.machineLock());
      const tools::Delivery delivery{options_.burstBytes,
                                     static_cast<runtime::Nanos>(options_.burstMillis) * runtime::kMillisecond,
                                     options_.ahead};
      // The framing is read once the far end is attached: a script's
      // recorded rate at its start is the host line's.
      bridge = std::make_unique<tools::Bridge>(
          kernel_, *far, *framing, *end, delivery, [gone, untilGone] {
            if (!untilGone) return;
            const std::uint64_t one = 1;
            [[maybe_unused]] const ssize_t n = ::write(gone, &one, sizeof one);
          });
    }
    if (!announce_.empty()) {
      std::printf("%s\n", announce_.c_str());
      std::fflush(stdout);
      announce_.clear();
    }
    bool peerGone = false;
    bool peerDone = false;  // it has stopped sending
    // Whether the peer has gone, or stopped sending and had all it is owed.
    const auto left = [&] {
      pollfd ready[2] = {{gone, POLLIN, 0}, {done_.get(), POLLIN, 0}};
      if (::poll(ready, 2, 0) < 0) return false;
      if (ready[0].revents != 0) return true;
      if (ready[1].revents != 0) {
        std::uint64_t count;
        [[maybe_unused]] const ssize_t n = ::read(done_.get(), &count, sizeof count);
        peerDone = true;
      }
      return peerDone && stream != nullptr && sentAll(*stream, answered);
    };
    for (;;) {
      // One client leaving and the next coming at once: the one leaving
      // may not have been seen to go yet. Any other is turned away now.
      waiting_.turnAway(peerDone || (socket >= 0 && closedItsSide(socket)));
      int wait = peerDone ? kFinishingPollMs : -1;
      const int next = waiting_.msToNext();
      if (next >= 0 && (wait < 0 || next < wait)) wait = next;
      pollfd ready[4] = {{stop_, POLLIN, 0}, {listener, POLLIN, 0}, {gone, POLLIN, 0},
                         {done_.get(), POLLIN, 0}};
      if (::poll(ready, 4, wait) < 0 && errno == EINTR) continue;
      if (ready[0].revents != 0) break;
      if (left()) {
        peerGone = true;
        break;
      }
      if (ready[1].revents != 0) waiting_.accept(listener);
    }
    {
      std::lock_guard guard(kernel_.machineLock());
      bridge->stopSending();
      if (script) script->setFramingListener(nullptr);
    }
    // The host end first: its threads call into the bridge and the
    // instrument.
    end.reset();
    {
      // The far end's events run on the machine thread, which goes on for
      // the next client: it goes, its pending events with it, under the lock
      // (and what it heard of a line is journaled as it goes).
      std::lock_guard guard(kernel_.machineLock());
      bridge.reset();
      script.reset();
      instrument.reset();
    }
    // A peer that went away in two ways (EOF, then a write error) may have
    // signalled twice; what is left must not end the next client's session
    // the moment it starts.
    std::uint64_t late;
    [[maybe_unused]] const ssize_t drained = ::read(gone, &late, sizeof late);
    [[maybe_unused]] const ssize_t drainedDone = ::read(done_.get(), &late, sizeof late);
    return peerGone;
  }

  // A line in the journal for each client that comes, before its far end's
  // lines: when, its count from 1 and its address.
  void journalSession(int client) {
    if (!journal_) return;
    sockaddr_storage address = {};
    socklen_t length = sizeof address;
    char host[NI_MAXHOST] = "?";
    char port[NI_MAXSERV] = "?";
    if (::getpeername(client, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
      ::getnameinfo(reinterpret_cast<sockaddr*>(&address), length, host, sizeof host, port, sizeof port,
                    NI_NUMERICHOST | NI_NUMERICSERV);
    }
    const bool v6 = address.ss_family == AF_INET6;
    std::lock_guard guard(kernel_.machineLock());
    line::JournalEntry entry;
    entry.kind = line::JournalEntry::Kind::Session;
    entry.start = entry.end = kernel_.now();
    entry.number = ++sessions_;
    entry.bytes = v6 ? "[" + std::string(host) + "]:" + port : std::string(host) + ":" + port;
    journal_->write(line::describe(entry) + "\n");
  }

  // Whether all that a client which stopped sending is owed has gone out:
  // what it sent has reached the instrument, each request to be answered
  // has been, and the answers have been written to it.
  template <typename Answered>
  bool sentAll(const line::StreamEnd& stream, const Answered& answered) {
    std::lock_guard guard(kernel_.machineLock());
    if (stream.heldTime() != 0 || stream.sending()) return false;
    return answered();
  }

  // Whether the instrument has answered each request it is to answer.
  static bool answeredAll(const line::Instrument& instrument) {
    std::uint32_t owed = 0;
    std::uint32_t replied = 0;
    for (const line::JournalEntry& entry : instrument.journal()) {
      if (entry.kind == line::JournalEntry::Kind::Request && entry.answered) owed = entry.number;
      if (entry.kind == line::JournalEntry::Kind::Reply) replied = entry.number;
    }
    return replied >= owed;
  }

  const tools::SimOptions& options_;
  line::InstrumentOptions far_;  // the far end's, without the journal: that is journal_
  std::unique_ptr<runtime::LineWriter> journal_;  // --journal
  std::uint32_t sessions_ = 0;
  std::string announce_;  // a pty's path, said once it is set up
  std::unique_ptr<line::DialogScript> script_;  // --script
  const int stop_;
  // The ordinary priority: the instrument has no FIFO to overrun, and a late
  // wake-up delays one character, not the ones after it. Hundreds of
  // instruments polled from one host, each a real-time thread, paid the
  // real-time class's balancing of its threads over the CPUs at every
  // wake-up: more than half their CPU time.
  runtime::HostKernel kernel_{runtime::HostKernel::Priority::Ordinary};
  const Fd gone_;
  const Fd done_{::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)};
  tools::WaitingClients waiting_{kHandOver};
};

}  // namespace

int main(int argc, char** argv) {
  tools::SimOptions options;
  try {
    options = tools::parseCommandLine(std::vector<std::string>(argv + 1, argv + argc));
  } catch (const tools::UsageError& error) {
    std::fprintf(stderr, "k450sim: %s\nTry 'k450sim --help'.\n", error.what());
    return kUsageStatus;
  }
  if (options.help) {
    std::fputs(tools::usage().c_str(), stdout);
    return 0;
  }
  if (options.version) {
    std::fputs(version::versionText("k450sim").c_str(), stdout);
    return 0;
  }
  ::signal(SIGPIPE, SIG_IGN);
  const Fd stop(stopSignals());
  try {
    Simulator simulator(options, stop.get());
    switch (options.where) {
      case tools::SimOptions::Where::Pty: simulator.servePty(); break;
      case tools::SimOptions::Where::Tty: simulator.serveTty(); break;
      case tools::SimOptions::Where::Listen: simulator.serveListen(false); break;
      case tools::SimOptions::Where::Rfc2217: simulator.serveListen(true); break;
      case tools::SimOptions::Where::Unset: break;
    }
  } catch (const std::runtime_error& error) {
    // A device that cannot be opened, a port that cannot be bound, a
    // replies file that cannot be read.
    std::fprintf(stderr, "k450sim: %s\n", error.what());
    return kUsageStatus;
  }
  return 0;
}
