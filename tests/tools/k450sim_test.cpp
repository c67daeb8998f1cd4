// k450sim as its users run it: the program, its status and its output.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "line/host/host_tty.h"
#include "tests/line/pty_pair.h"
#include "tests/line/recording_uart.h"
#include "tests/line/transmit_text.h"
#include "tests/temp_dir.h"
#include "tests/tools/child.h"

namespace tools {
namespace {

// Beside this test in the build tree: tests/tools/ and tools/.
std::string k450sim() {
  // The first parent_path drops the test's file name, the other two drop tools and tests, which
  // leaves the root of the build tree.
  const std::string self = std::filesystem::read_symlink("/proc/self/exe");
  return std::filesystem::path(self).parent_path().parent_path().parent_path() / "tools/k450sim";
}

// Two replies, in the test's own folder.
std::string repliesFile(const tests::TempDir& dir) {
  const std::string path = dir.file("replies.txt");
  std::ofstream(path) << "+1.000E+00\n+2.000E+00\n";
  return path;
}

TEST(K450sim, HelpGoesToStandardOutputWithStatusZero) {
  Child child({k450sim(), "--help"});
  EXPECT_EQ(child.finish(), 0);
  // rfind with position 0 finds the text only at the very start, so a result of 0 means "begins
  // with".
  EXPECT_EQ(child.output().rfind("Usage: k450sim", 0), 0u) << child.output();
  EXPECT_EQ(child.error(), "");
}

TEST(K450sim, ABadCommandLineOrDeviceGivesAMessageAndStatusTwo) {
  struct Case {
    std::vector<std::string> args;
    std::string message;
  };
  const Case cases[] = {
      {{"--pty", "--frame=9x9"}, "k450sim: instrument option \"frame=9x9\""},
      {{}, "k450sim: say where to answer"},
      {{"--tty", "/dev/k450-missing"}, "k450sim: tty:/dev/k450-missing: No such file or directory"},
      {{"--pty", "--replies=/nonexistent/replies.txt"}, "k450sim: "},
  };
  for (const Case& c : cases) {
    std::vector<std::string> command{k450sim()};
    command.insert(command.end(), c.args.begin(), c.args.end());
    Child child(command);
    // With no signal given, finish waits for the program to end by itself: each of these mistakes
    // must stop it rather than leave it serving.
    EXPECT_EQ(child.finish(), 2) << c.message;
    EXPECT_EQ(child.error().rfind(c.message, 0), 0u) << child.error();
    EXPECT_EQ(child.output(), "");
  }
}

// A raw TCP client of k450sim --listen.
class Client {
 public:
  explicit Client(const std::string& address) {
    // Splits at the last colon. The host must be a numeric IPv4 address, since inet_pton looks up
    // no names.
    const std::size_t colon = address.rfind(':');
    sockaddr_in peer = {};
    peer.sin_family = AF_INET;
    peer.sin_port = htons(static_cast<std::uint16_t>(std::stoi(address.substr(colon + 1))));
    ::inet_pton(AF_INET, address.substr(0, colon).c_str(), &peer.sin_addr);
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // A refused connection is only noted; tests assert connected() before they call ask().
    connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&peer), sizeof peer) == 0;
  }
  ~Client() { ::close(fd_); }
  bool connected() const { return connected_; }
  // Sends a request and reads one reply line, CR LF included.
  std::string ask() {
    // MSG_NOSIGNAL keeps a connection closed by the other side from ending the test with SIGPIPE.
    // The result is not checked, because a failed send shows as a missing reply.
    [[maybe_unused]] const ssize_t n = ::send(fd_, "Y@\n", 3, MSG_NOSIGNAL);
    std::string line;
    char c;
    pollfd ready = {fd_, POLLIN, 0};
    // Reads single bytes so that nothing after the LF is taken from the next reply. The ten
    // seconds start again for each byte; on a time-out or a closed connection the caller gets what
    // has come so far.
    while (::poll(&ready, 1, 10'000) > 0 && ::recv(fd_, &c, 1, 0) == 1) {
      line += c;
      if (c == '\n') break;
    }
    return line;
  }

 private:
  int fd_ = -1;
  bool connected_ = false;
};

TEST(K450sim, ListenAnswersEachClientInTurnAndStopsCleanly) {
  const tests::TempDir dir;
  const std::string journal = dir / "journal.txt";
  Child sim({k450sim(), "--listen", "127.0.0.1:0", "--replies=" + repliesFile(dir), "--verbose",
             "--journal=" + journal});
  const std::string address = sim.outputLine();
  ASSERT_EQ(address.rfind("127.0.0.1:", 0), 0u) << address;
  {
    Client first(address);
    ASSERT_TRUE(first.connected());
    EXPECT_EQ(first.ask(), "+1.000E+00\r\n");
    EXPECT_EQ(first.ask(), "+2.000E+00\r\n");
  }
  {
    Client second(address);  // served once the first has gone
    ASSERT_TRUE(second.connected());
    EXPECT_EQ(second.ask(), "+1.000E+00\r\n");
  }
  EXPECT_EQ(sim.finish(SIGTERM), 0);
  EXPECT_NE(sim.error().find("request 1 \"Y@\\n\""), std::string::npos) << sim.error();
  EXPECT_NE(sim.error().find("reply 1 \"+1.000E+00\\r\\n\""), std::string::npos) << sim.error();
  // Each followed by its bytes in hex.
  EXPECT_NE(sim.error().find("request 1 \"Y@\\n\"\n  0000  59 40 0A  "), std::string::npos) << sim.error();
  EXPECT_NE(sim.error().find("\n  0000  2B 31 2E 30 30 30 45 2B 30 30 0D 0A  "), std::string::npos)
      << sim.error();
  // One journal for both clients, each session marked with its address.
  std::ifstream file(journal);
  std::vector<std::string> kinds;
  for (std::string line; std::getline(file, line);) {
    std::istringstream words(line);
    std::string time, kind, number, quoted;
    words >> time >> kind >> number >> quoted;
    kinds.push_back(kind + " " + number + (kind == "session" ? " " + quoted.substr(0, 11) : ""));
  }
  EXPECT_EQ(kinds, (std::vector<std::string>{"session 1 \"127.0.0.1:", "request 1", "reply 1", "request 2",
                                             "reply 2", "session 2 \"127.0.0.1:", "request 1", "reply 1"}));
}

TEST(K450sim, EveryClientThatComesWhileOneIsServedIsToldItIsBusyAndClosed) {
  for (const char* where : {"--listen", "--rfc2217"}) {
    const tests::TempDir dir;
    Child sim({k450sim(), where, "127.0.0.1:0", "--replies=" + repliesFile(dir)});
    const std::string address = sim.outputLine();
    Client served(address);
    ASSERT_TRUE(served.connected());
    const bool raw = std::string(where) == "--listen";
    if (raw) {
      EXPECT_EQ(served.ask(), "+1.000E+00\r\n");
    }
    // Ten at once, each connecting without waiting for the one before.
    const std::size_t colon = address.rfind(':');
    sockaddr_in peer = {};
    peer.sin_family = AF_INET;
    peer.sin_port = htons(static_cast<std::uint16_t>(std::stoi(address.substr(colon + 1))));
    ::inet_pton(AF_INET, address.substr(0, colon).c_str(), &peer.sin_addr);
    std::vector<pollfd> others;
    for (int i = 0; i < 10; ++i) {
      const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
      ::connect(fd, reinterpret_cast<sockaddr*>(&peer), sizeof peer);
      others.push_back({fd, POLLIN, 0});
    }
    // All of them told and closed well before a client that was left in
    // the listen queue, or dropped from it, would have been.
    std::vector<std::string> told(others.size());
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    for (std::size_t open = others.size(); open > 0 && std::chrono::steady_clock::now() < deadline;) {
      if (::poll(others.data(), others.size(), 100) <= 0) continue;
      for (std::size_t i = 0; i < others.size(); ++i) {
        if (others[i].fd < 0 || others[i].revents == 0) continue;
        char buffer[256];
        const ssize_t n = ::recv(others[i].fd, buffer, sizeof buffer, 0);
        if (n > 0) {
          told[i].append(buffer, static_cast<std::size_t>(n));
          continue;
        }
        if (n < 0 && errno == EAGAIN) continue;
        ::close(others[i].fd);
        others[i].fd = -1;
        --open;
      }
    }
    for (std::size_t i = 0; i < others.size(); ++i) {
      EXPECT_EQ(others[i].fd, -1) << where << ": client " << i << " still open";
      if (others[i].fd >= 0) ::close(others[i].fd);
      EXPECT_EQ(told[i], "k450sim: busy with another client; try again later\r\n") << where << ": client " << i;
    }
    if (raw) {
      EXPECT_EQ(served.ask(), "+2.000E+00\r\n");  // still served
    }
    EXPECT_EQ(sim.finish(SIGTERM), 0);
  }
}

// Written a character at a time or, with --ahead, in one go, the reply
// reaches the UART a character time apart: the line end paces it.
TEST(K450sim, PtyAnswersThroughTheKernelsTtyAtItsOwnRate) {
  for (const std::vector<std::string>& delivery : {std::vector<std::string>{}, {"--ahead"}}) {
    SCOPED_TRACE(delivery.empty() ? "paced" : "ahead");
    const tests::TempDir dir;
    std::vector<std::string> command = {k450sim(), "--pty", "--baud=9600", "--replies=" + repliesFile(dir)};
    command.insert(command.end(), delivery.begin(), delivery.end());
    Child sim(command);
    const std::string path = sim.outputLine();
    ASSERT_EQ(path.rfind("/dev/pts/", 0), 0u) << path;
    runtime::HostKernel kernel;
    kernel.start();
    line::RecordingUart uart(kernel);
    line::HostTty end(kernel, path);
    platform::Framing framing;
    framing.baud = 9600;
    {
      std::lock_guard guard(kernel.machineLock());
      end.attach(uart);
      end.framingChanged(framing);
    }
    line::transmitText(kernel, end, "Y@\n");
    EXPECT_EQ(uart.waitForBytes(12), "+1.000E+00\r\n");
    const std::vector<runtime::Nanos> ends = uart.ends();
    for (std::size_t i = 1; i < ends.size(); ++i) {
      EXPECT_GE(ends[i] - ends[i - 1], framing.characterTime()) << "character " << i;
    }
    EXPECT_EQ(sim.finish(SIGTERM), 0);
  }
}

// Whether `path` has come to hold a line containing `text`; waits ten
// seconds at most.
bool fileGetsLine(const std::string& path, const std::string& text) {
  for (int i = 0; i < 1000; ++i) {
    std::ifstream file(path);
    for (std::string line; std::getline(file, line);) {
      if (line.find(text) != std::string::npos) return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

// The program at the pty's other side sets a rate on it, as on a serial
// port: another than the instrument's garbles both ways.
TEST(K450sim, PtyGarblesBothWaysAtARateOtherThanTheInstruments) {
  const tests::TempDir dir;
  const std::string journal = dir / "journal.txt";
  Child sim({k450sim(), "--pty", "--baud=9600", "--turnaround=300", "--busy=50",
             "--replies=" + repliesFile(dir), "--journal=" + journal});
  const std::string path = sim.outputLine();
  ASSERT_EQ(path.rfind("/dev/pts/", 0), 0u) << path;
  runtime::HostKernel kernel;
  kernel.start();
  line::RecordingUart uart(kernel);
  line::HostTty end(kernel, path);
  const auto at = [&](double baud) {
    platform::Framing framing;
    framing.baud = baud;
    std::lock_guard guard(kernel.machineLock());
    end.framingChanged(framing);
  };
  const auto ask = [&] { line::transmitText(kernel, end, "Y@\n"); };
  {
    std::lock_guard guard(kernel.machineLock());
    end.attach(uart);
  }
  at(1200);
  ask();
  // Heard as bytes that never make a line.
  EXPECT_TRUE(fileGetsLine(journal, " noise 0 \"\\x")) << "no noise journaled";
  at(9600);
  ask();
  EXPECT_EQ(uart.waitForBytes(12), "+1.000E+00\r\n");
  ask();
  ASSERT_TRUE(fileGetsLine(journal, " request 2 ")) << "the second request not heard";
  at(1200);  // before the reply, 300 ms after the request
  const std::string garbled = uart.waitForBytes(24).substr(12);
  EXPECT_EQ(garbled.size(), 12u);
  EXPECT_NE(garbled, "+2.000E+00\r\n");
  EXPECT_EQ(sim.finish(SIGTERM), 0);
  EXPECT_EQ(sim.error(), "k450sim: --busy cannot reach the other side of a pty, which has no modem lines\n");
}

// Started by setsid, k450sim leads a session with no terminal: a tty it
// opens without O_NOCTTY would become that session's controlling terminal,
// and its hangup would go to k450sim. Nor do the programs it starts get
// the line's descriptors. `held`: the paths of the ends it must hold.
std::string processDir(const Child& sim) { return "/proc/" + std::to_string(sim.pid()); }

bool holds(const Child& sim, const std::string& path) {
  for (const auto& entry : std::filesystem::directory_iterator(processDir(sim) + "/fd")) {
    std::error_code error;
    if (std::filesystem::read_symlink(entry.path(), error) == path) return true;
  }
  return false;
}

void expectNoTerminalAndNothingInherited(const Child& sim, const std::vector<std::string>& held) {
  const std::string process = processDir(sim);
  std::ifstream stat(process + "/stat");
  const std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  std::istringstream fields(text.substr(text.rfind(')') + 1));
  std::string state, parent, group, session, terminal;
  fields >> state >> parent >> group >> session >> terminal;
  EXPECT_EQ(session, std::to_string(sim.pid()));
  EXPECT_EQ(terminal, "0") << "a controlling terminal";
  std::vector<std::string> found;
  for (const auto& entry : std::filesystem::directory_iterator(process + "/fd")) {
    std::error_code error;
    const std::string target = std::filesystem::read_symlink(entry.path(), error);
    if (std::find(held.begin(), held.end(), target) == held.end()) continue;
    found.push_back(target);
    std::ifstream info(process + "/fdinfo/" + entry.path().filename().string());
    std::string flags;
    for (std::string word; info >> word;) {
      if (word == "flags:") info >> flags;
    }
    EXPECT_NE(std::stoul(flags, nullptr, 8) & O_CLOEXEC, 0u) << target << " flags " << flags;
  }
  std::sort(found.begin(), found.end());
  std::vector<std::string> expected = held;
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(found, expected);
}

TEST(K450sim, APtyItMakesIsNeitherItsTerminalNorInherited) {
  Child sim({k450sim(), "--pty"}, true);
  const std::string path = sim.outputLine();
  ASSERT_EQ(path.rfind("/dev/pts/", 0), 0u) << path;
  // The master, and the slave held open between the poller's opens.
  expectNoTerminalAndNothingInherited(sim, {"/dev/ptmx", path});
  EXPECT_EQ(sim.finish(SIGTERM), 0);
}

TEST(K450sim, ATtyItServesIsNeitherItsTerminalNorInherited) {
  line::PtyPair pty;
  Child sim({k450sim(), "--tty", pty.slavePath()}, true);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!holds(sim, pty.slavePath()) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  expectNoTerminalAndNothingInherited(sim, {pty.slavePath()});
  EXPECT_EQ(sim.finish(SIGTERM), 0);
}

}  // namespace
}  // namespace tools
