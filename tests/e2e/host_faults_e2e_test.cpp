// Faults in host mode, on the real program in real time: killed in mid-test,
// every core busy, the TCP peer resetting, the disk filling. Whatever
// happens, what RDGLOG.TXT holds is exactly what the instrument sent, in
// order, in whole lines.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "program_run.h"

namespace {

using namespace std::chrono_literals;

// Readings of distinct lengths, none with a CR, LF or NUL, all short enough
// to be logged whole.
std::vector<std::string> readings() {
  std::vector<std::string> lines;
  for (int i = 1; i <= 12; ++i) {
    lines.push_back("+" + std::to_string(i) + "." + std::string(static_cast<std::size_t>(i * 3), '0' + i % 10) + "E+0" +
                    std::to_string(i % 10));
  }
  return lines;
}

std::string repliesFile(const std::vector<std::string>& lines) {
  std::string file;
  for (const std::string& line : lines) file += line + "\n";
  return file;
}

// The lines of a log; `tail` gets what follows the last CR LF.
std::vector<std::string> logLines(const std::string& log, std::string* tail = nullptr) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (std::size_t end; (end = log.find("\r\n", start)) != std::string::npos; start = end + 2) {
    lines.push_back(log.substr(start, end - start));
  }
  if (tail) *tail = log.substr(start);
  return lines;
}

std::size_t countOf(const std::string& text, const std::string& what) {
  std::size_t count = 0;
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++count;
  return count;
}

// Whether the program with this pid has ended (a zombie not yet reaped).
bool ended(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  const std::size_t close = text.rfind(')');
  return close == std::string::npos || close + 2 >= text.size() || text[close + 2] == 'Z';
}

// Waits, at most `limit`, for the run to end by itself; kills it otherwise
// and says so through `overran`.
void watch(pid_t pid, std::chrono::seconds limit, bool& overran) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!ended(pid)) {
    if (std::chrono::steady_clock::now() > deadline) {
      overran = true;
      ::kill(pid, SIGKILL);
      return;
    }
    std::this_thread::sleep_for(5ms);
  }
}

std::string instrument(const e2e::Sandbox& box, const std::string& options) {
  return "mode=host com1=instrument:replies=" + box.give("replies.txt", repliesFile(readings())) +
         ",journal=" + box.path("journal.txt").string() + (options.empty() ? "" : "," + options);
}

// Every line the log holds is the next reading in turn.
void expectReadingsInTurn(const std::vector<std::string>& lines) {
  const auto sent = readings();
  for (std::size_t i = 0; i < lines.size(); ++i) {
    ASSERT_EQ(lines[i], sent[i % sent.size()]) << "log line " << i + 1;
  }
}

TEST(HostFaults, KilledInMidTestLeavesWholeLinesOfWhatWasRead) {
  for (std::size_t wanted : {1u, 4u, 15u, 40u}) {
    e2e::Sandbox box;
    bool overran = false;
    e2e::ProgramOptions options;
    options.machine = instrument(box, "turnaround=2");
    options.keys = "at 0.2 ENTER\n";
    options.whileRunning = [&](pid_t pid) {
      const auto deadline = std::chrono::steady_clock::now() + 30s;
      while (std::chrono::steady_clock::now() < deadline && !ended(pid)) {
        const auto log = box.read("RDGLOG.TXT");
        if (log && countOf(*log, "\n") >= wanted) break;
        std::this_thread::sleep_for(1ms);
      }
      overran = ended(pid);
      ::kill(pid, SIGKILL);
    };
    const e2e::ProgramRun run = e2e::runProgram(box, options);
    ASSERT_FALSE(overran) << "the program ended by itself: " << run.errors;
    ASSERT_TRUE(run.killedBySignal);
    ASSERT_TRUE(run.log);
    std::string tail;
    const auto lines = logLines(*run.log, &tail);
    EXPECT_EQ(tail, "") << "a part line after " << lines.size() << " lines";
    EXPECT_GE(lines.size(), wanted);
    expectReadingsInTurn(lines);
  }
}

TEST(HostFaults, EveryCoreBusyLosesNoReplyAt19200Baud) {
  e2e::Sandbox box;
  std::atomic<bool> stop{false};
  std::vector<std::thread> load;
  const unsigned cores = std::max(2u, std::thread::hardware_concurrency());
  const auto deadline = std::chrono::steady_clock::now() + 120s;
  for (unsigned i = 0; i < cores; ++i) {
    load.emplace_back([&] {
      volatile std::uint64_t spin = 0;
      while (!stop.load(std::memory_order_relaxed) && std::chrono::steady_clock::now() < deadline) {
        for (int k = 0; k < 100000; ++k) spin = spin + static_cast<std::uint64_t>(k);
      }
    });
  }
  bool overran = false;
  e2e::ProgramOptions options;
  options.machine = instrument(box, "baud=19200,turnaround=0");
  options.keys = "at 0.2 ENTER\non 17 \"logged 200 entrys\" ESC\n";
  options.trace = true;
  options.whileRunning = [&](pid_t pid) { watch(pid, 100s, overran); };
  const e2e::ProgramRun run = e2e::runProgram(box, options);
  stop = true;
  for (std::thread& thread : load) thread.join();

  ASSERT_FALSE(overran) << "still running after 100 s";
  EXPECT_EQ(run.status, 0) << run.errors;
  EXPECT_NE(run.row(24).find("PRESS THE ESCAPE KEY TO EXIT"), std::string::npos) << run.row(10);
  ASSERT_TRUE(run.log);
  std::string tail;
  const auto lines = logLines(*run.log, &tail);
  EXPECT_EQ(tail, "");
  // Escape, pressed when the screen counts 200, is read at the start of the
  // cycle after the one that logged line 201, or of the one after that.
  EXPECT_GE(lines.size(), 201u);
  EXPECT_LE(lines.size(), 202u);
  expectReadingsInTurn(lines);
  const std::string journal = box.read("journal.txt").value_or("");
  EXPECT_EQ(countOf(journal, " reply "), lines.size()) << "a reply sent was not logged";
  // No line-status read by the driver showed an overrun.
  std::istringstream trace(run.trace);
  std::size_t statusReads = 0;
  for (std::string line; std::getline(trace, line);) {
    const std::size_t at = line.find(" in 0x03fd 0x");
    if (at == std::string::npos) continue;
    ++statusReads;
    EXPECT_EQ(std::stoul(line.substr(at + 13), nullptr, 16) & 0x02, 0u) << line;
  }
  std::printf("[ figures  ] %zu replies logged, %zu sent, %zu line-status reads, 0 overruns, %u load threads\n",
              lines.size(), countOf(journal, " reply "), statusReads, cores);
}

// A TCP peer that answers `replies` requests and then resets the connection.
class ResettingPeer {
 public:
  explicit ResettingPeer(int replies) : replies_(replies) {
    listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener_, 1) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      throw std::runtime_error("cannot listen on loopback");
    }
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  ~ResettingPeer() {
    ::shutdown(listener_, SHUT_RDWR);
    ::close(listener_);
    thread_.join();
  }
  int port() const { return port_; }

 private:
  void serve() {
    const int peer = ::accept(listener_, nullptr, nullptr);
    if (peer < 0) return;
    timeval patience{30, 0};
    ::setsockopt(peer, SOL_SOCKET, SO_RCVTIMEO, &patience, sizeof patience);
    const auto lines = readings();
    int answered = 0;
    char byte = 0;
    while (answered < replies_ && ::read(peer, &byte, 1) == 1) {
      if (byte != '\n') continue;
      const std::string reply = lines[static_cast<std::size_t>(answered++)] + "\r\n";
      if (::write(peer, reply.data(), reply.size()) != static_cast<ssize_t>(reply.size())) break;
    }
    // Linger 0: close sends RST, as a peer that crashes or reboots does.
    const linger abrupt{1, 0};
    ::setsockopt(peer, SOL_SOCKET, SO_LINGER, &abrupt, sizeof abrupt);
    ::close(peer);
  }

  int replies_;
  int listener_ = -1;
  int port_ = 0;
  std::thread thread_;
};

TEST(HostFaults, TcpPeerResetEndsInATimeoutWithTheLogIntact) {
  e2e::Sandbox box;
  ResettingPeer peer(5);
  bool overran = false;
  e2e::ProgramOptions options;
  options.machine = "mode=host com1=tcp:127.0.0.1:" + std::to_string(peer.port());
  options.keys = "at 0.2 ENTER\non 10 \"ERROR\" ENTER\n";
  options.whileRunning = [&](pid_t pid) { watch(pid, 60s, overran); };
  const e2e::ProgramRun run = e2e::runProgram(box, options);
  ASSERT_FALSE(overran);
  EXPECT_EQ(run.status, 0) << run.errors;
  // A reset drops the line's modem inputs: the request in hand cannot leave,
  // or the reply in hand never comes, whichever wait is running.
  const std::string& error = run.row(10);
  EXPECT_TRUE(error.find("ERROR: waiting for unit to reply.") != std::string::npos ||
              error.find("ERROR: Transimtting from buffer to unit.") != std::string::npos)
      << error;
  ASSERT_TRUE(run.log);
  std::string tail;
  const auto lines = logLines(*run.log, &tail);
  EXPECT_EQ(tail, "");
  EXPECT_EQ(lines.size(), 5u);
  expectReadingsInTurn(lines);
}

// RLIMIT_FSIZE, inherited by the program, makes RDGLOG.TXT's disk full at
// a chosen size, in the middle of a line.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    ::getrlimit(RLIMIT_FSIZE, &saved_);
    ignored_ = ::signal(SIGXFSZ, SIG_IGN);
    rlimit limit = saved_;
    limit.rlim_cur = bytes;
    ::setrlimit(RLIMIT_FSIZE, &limit);
  }
  ~FileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &saved_);
    ::signal(SIGXFSZ, ignored_);
  }

 private:
  rlimit saved_{};
  sighandler_t ignored_{};
};

TEST(HostFaults, DiskFillingInMidTestEndsOnTheErrorScreenKeepingWhatWasLogged) {
  e2e::Sandbox box;
  const auto sent = readings();
  std::size_t limit = 0;
  for (std::size_t i = 0; i < 4; ++i) limit += sent[i].size() + 2;
  limit += 3;  // three bytes into the fifth line
  bool overran = false;
  e2e::ProgramOptions options;
  options.machine = instrument(box, "turnaround=2");
  options.keys = "at 0.2 ENTER\non 10 \"ERROR\" ENTER\n";
  options.whileRunning = [&](pid_t pid) { watch(pid, 60s, overran); };
  e2e::ProgramRun run;
  {
    FileSizeLimit full(limit);
    run = e2e::runProgram(box, options);
  }
  ASSERT_FALSE(overran);
  EXPECT_EQ(run.status, 0) << run.errors;
  EXPECT_NE(run.row(10).find("ERROR: writing RDGLOG.TXT: File too large"), std::string::npos) << run.row(10);
  ASSERT_TRUE(run.log);
  std::string tail;
  const auto lines = logLines(*run.log, &tail);
  ASSERT_EQ(lines.size(), 4u);
  expectReadingsInTurn(lines);
  // What did not fit is a beginning of the fifth reading, nothing else.
  EXPECT_EQ(sent[4].compare(0, tail.size(), tail), 0) << tail;
  std::printf("[ figures  ] disk full at %zu bytes: %zu whole lines kept, %zu bytes of a part line\n", limit,
              lines.size(), tail.size());
}

}  // namespace
