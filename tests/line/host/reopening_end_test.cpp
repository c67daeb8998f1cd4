// Lines that go away and come back, on ptys (the master closing is how the
// kernel presents an unplugged adapter) and loopback TCP; and that nothing
// a line opens outlives it.
#include "line/host/reopening_end.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <future>
#include <thread>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "line/host/host_tty.h"
#include "line/host/line_error.h"
#include "line/host/tcp_end.h"
#include "tests/line/pty_pair.h"
#include "tests/line/recording_uart.h"
#include "tests/line/transmit_text.h"
#include "tests/line/stty.h"
#include "tests/temp_dir.h"

namespace line {

using platform::Parity;

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Quick enough for a test, the same doubling as the default.
constexpr ReopeningEnd::Backoff kQuick{std::chrono::milliseconds(5), std::chrono::milliseconds(20)};

// A note of a pty whose master closed, as it says it when the slave reads
// as ended: a read that comes while the kernel is still hanging the slave
// up fails with EIO instead (a few in ten thousand, on a loaded host), the
// same outage.
std::string asHungUp(std::string note) {
  const std::string eio = std::string("(") + std::strerror(EIO) + ")";
  if (const std::size_t at = note.find(eio); at != std::string::npos) note.replace(at, eio.size(), "(hung up)");
  return note;
}

// The notes an end takes, to wait on.
class Notes {
 public:
  ReopeningEnd::Notes taker() {
    return [this](const std::string& note) {
      std::lock_guard guard(lock_);
      notes_.push_back(note);
      changed_.notify_all();
    };
  }
  // Whether `count` notes containing `text` come within a generous bound.
  bool waitFor(const std::string& text, std::size_t count = 1) {
    std::unique_lock guard(lock_);
    return changed_.wait_for(guard, 10s, [&] {
      std::size_t seen = 0;
      for (const std::string& note : notes_) seen += note.find(text) != std::string::npos;
      return seen >= count;
    });
  }
  std::vector<std::string> all() {
    std::lock_guard guard(lock_);
    return notes_;
  }

 private:
  std::mutex lock_;
  std::condition_variable changed_;
  std::vector<std::string> notes_;
};

Framing framing(double baud, int dataBits, Parity parity, double stopBits) {
  Framing f;
  f.baud = baud;
  f.dataBits = dataBits;
  f.parity = parity;
  f.stopBits = stopBits;
  return f;
}

int openDescriptors() {
  int count = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator("/proc/self/fd")) ++count;
  return count;
}

class ReopeningEndTest : public ::testing::Test {
 protected:
  void SetUp() override { kernel.start(); }

  void transmit(End& end, const std::string& bytes) { transmitText(kernel, end, bytes); }
  // A by-id style link to `target`, made again in one rename.
  std::string link(const std::string& target) {
    const fs::path path = dir_ / "ttyLINK";
    fs::create_symlink(target, dir_ / "ttyLINK.new");
    fs::rename(dir_ / "ttyLINK.new", path);
    return path.string();
  }

  tests::TempDir dir_;
  runtime::HostKernel kernel;
  RecordingUart uart{kernel};
  Notes notes;
};

TEST_F(ReopeningEndTest, AReplugKillsTheCableThenRestoresItAsTheUartLastSetIt) {
  PtyPair first;
  const std::string path = link(first.slavePath());
  ReopeningEnd end(kernel, "tty:" + path, HostTty::opener(kernel, path, false), notes.taker(), kQuick);
  const Framing set = framing(1200, 7, Parity::Even, 2);
  {
    std::lock_guard guard(kernel.machineLock());
    end.attach(uart);
    end.framingChanged(set);
    end.setModemOutputs(ModemOutputs{true, true});
  }
  first.write("ab");
  ASSERT_EQ(uart.waitForBytes(2), "ab");

  PtyPair second;  // made while the first stands, so that it has another number
  ::unlink(path.c_str());  // the adapter's link goes with it
  first.closeMaster();
  ASSERT_TRUE(uart.waitForInputs(ModemInputs{}));
  ASSERT_TRUE(notes.waitFor("tty:" + path + ": line gone ("));
  EXPECT_EQ(asHungUp(notes.all().front()).rfind("tty:" + path + ": line gone (hung up)", 0), 0u) << notes.all().front();
  transmit(end, "lost");  // on a dead cable
  link(second.slavePath());
  ASSERT_TRUE(notes.waitFor("tty:" + path + ": line back after"));
  EXPECT_TRUE(uart.waitForInputs(readyInputs()));

  // A pty keeps CS8 and no parity whatever it is told: rate and stop bits
  // are what it shows.
  const std::string settings = stty(second.slavePath());
  EXPECT_NE(settings.find("speed 1200 baud"), std::string::npos) << settings;
  EXPECT_TRUE(hasSetting(settings, "cstopb")) << settings;
  transmit(end, "Y@\n");
  EXPECT_EQ(second.read(3), "Y@\n");
  second.write("cd");
  EXPECT_EQ(uart.waitForBytes(4), "abcd");
}

TEST_F(ReopeningEndTest, WhatTheHostHadReceivedStillReachesTheUart) {
  PtyPair pty;
  const std::string path = pty.slavePath();
  ReopeningEnd end(kernel, "tty:" + path, HostTty::opener(kernel, path, false), notes.taker(), kQuick);
  {
    std::lock_guard guard(kernel.machineLock());
    end.attach(uart);
    end.framingChanged(framing(2400, 8, Parity::None, 1));  // 60 bytes take 250 ms
  }
  const std::string reply(60, 'r');
  pty.write(reply);
  // The reply in flight: one character or more of it has reached the UART
  // (a test thread woken late finds a few).
  const std::string first = uart.waitForBytes(1);
  ASSERT_FALSE(first.empty());
  ASSERT_EQ(first, reply.substr(0, first.size()));
  pty.closeMaster();
  EXPECT_EQ(uart.waitForBytes(reply.size()), reply);
  ASSERT_TRUE(notes.waitFor("line gone"));
}

TEST_F(ReopeningEndTest, APtyNamedByItsNodeIsNotOpenedAgain) {
  PtyPair pty;
  auto open = HostTty::opener(kernel, pty.slavePath(), false);
  open().reset();
  // Its number, should it come round again, is someone else's pty.
  try {
    open();
    ADD_FAILURE() << "opened again";
  } catch (const LineError& error) {
    EXPECT_EQ(std::string(error.what()), "tty:" + pty.slavePath() + ": its pty has gone");
  }
}

// An outage's note says what it cut short: a reply in mid-line, or a
// request whose reply had yet to come; and, when the line is back, what
// was sent into the dead cable meanwhile.
TEST_F(ReopeningEndTest, AnOutageNamesWhatWasInFlight) {
  struct Case {
    const char* name;
    std::string reply;  // what comes back before the line goes
    std::string gone;   // what the note says after the reason
  };
  const Case cases[] = {
      {"in mid-reply", "+17.8", " 5 bytes into a reply (\"+17.8\"), the rest lost; reopening it"},
      {"before the reply", "", " before a reply to \"Y@\\n\" came; reopening it"},
      {"after the reply", "+17.8\r\n", "; reopening it"},
  };
  for (const Case& c : cases) {
    PtyPair first;
    const std::string path = link(first.slavePath());
    Notes said;
    RecordingUart far{kernel};
    ReopeningEnd end(kernel, "tty:" + path, HostTty::opener(kernel, path, false), said.taker(), kQuick);
    end.sayWhatWasInFlight();
    {
      std::lock_guard guard(kernel.machineLock());
      end.attach(far);
      end.framingChanged(framing(19200, 8, Parity::None, 1));
    }
    transmit(end, "Y@\n");
    ASSERT_EQ(first.read(3), "Y@\n") << c.name;
    first.write(c.reply);
    ASSERT_EQ(far.waitForBytes(c.reply.size()), c.reply) << c.name;
    PtyPair second;
    ::unlink(path.c_str());
    first.closeMaster();
    ASSERT_TRUE(said.waitFor("line gone")) << c.name;
    EXPECT_EQ(asHungUp(said.all().front()), "tty:" + path + ": line gone (hung up)" + c.gone) << c.name;
    transmit(end, "Y@");  // into the dead cable
    link(second.slavePath());
    ASSERT_TRUE(said.waitFor("line back")) << c.name;
    EXPECT_NE(said.all().back().find("; 2 bytes sent meanwhile lost (\"Y@\")"), std::string::npos)
        << c.name << ": " << said.all().back();
  }
}

// A pty named by its number does not come back (the number will be
// someone else's): its outage says once that it is not reopened.
TEST_F(ReopeningEndTest, APtyNamedByItsNumberSaysOnceThatItIsNotReopened) {
  Notes said;
  {
    PtyPair pty;
    const std::string path = pty.slavePath();
    ReopeningEnd end(kernel, "tty:" + path, HostTty::opener(kernel, path, false), said.taker(), kQuick);
    {
      std::lock_guard guard(kernel.machineLock());
      end.attach(uart);
    }
    pty.closeMaster();
    ASSERT_TRUE(said.waitFor("line gone"));
    ASSERT_EQ(said.all().size(), 1u) << said.all().back();
    EXPECT_EQ(asHungUp(said.all().front()),
              "tty:" + path + ": line gone (hung up); a pty named by its number does not come back: not reopened");
  }
  EXPECT_EQ(said.all().size(), 1u) << said.all().back();
}

// A device whose next write fails as the test says.
class FailingWriteIo : public HostIo {
 public:
  std::atomic<int> failWith{0};
  ssize_t write(int fd, const void* data, std::size_t size) override {
    if (const int error = failWith.exchange(0); error != 0) {
      errno = error;
      return -1;
    }
    return HostIo::write(fd, data, size);
  }
};

TEST_F(ReopeningEndTest, AFailedWriteIsALineGoneNotBytesSent) {
  for (const int error : {EIO, EPIPE, ECONNRESET, ENXIO}) {
    PtyPair pty;
    FailingWriteIo io;
    std::atomic<int> opens{0};
    Notes seen;
    RecordingUart far{kernel};
    ReopeningEnd end(
        kernel, "tty:" + pty.slavePath(),
        [&]() -> std::unique_ptr<StreamEnd> {
          ++opens;
          return std::make_unique<HostTty>(kernel, pty.slavePath(), io, false);
        },
        seen.taker(), kQuick);
    {
      std::lock_guard guard(kernel.machineLock());
      end.attach(far);
    }
    io.failWith = error;
    transmit(end, "boom");
    ASSERT_TRUE(seen.waitFor(std::string("line gone (") + std::strerror(error) + ")"))
        << std::strerror(error);
    ASSERT_TRUE(seen.waitFor("line back")) << std::strerror(error);
    EXPECT_EQ(opens, 2);
    transmit(end, "xyz");
    EXPECT_EQ(pty.read(3), "xyz") << std::strerror(error);
  }
}

// A loopback port nobody listens on.
std::uint16_t closedPort() {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address = {};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  socklen_t length = sizeof address;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  ::close(fd);
  return ntohs(address.sin_port);
}

// A listener that takes a connection and closes it at once.
class Listener {
 public:
  Listener() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::listen(fd_, 4);
    socklen_t length = sizeof address;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
  }
  ~Listener() { ::close(fd_); }
  std::uint16_t port() const { return port_; }
  void hangUpNext() { ::close(::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC)); }

 private:
  int fd_ = -1;
  std::uint16_t port_ = 0;
};

TEST_F(ReopeningEndTest, NoDescriptorOutlivesAFailedConnectOrAnEnd) {
  PtyPair pty;
  Listener listener;
  const std::uint16_t refused = closedPort();
  {
    // Threads and buffers the first use of each kind sets up once.
    TcpEnd warm(kernel, "127.0.0.1", listener.port());
    listener.hangUpNext();
  }
  const int before = openDescriptors();
  for (int i = 0; i < 100; ++i) EXPECT_THROW(connectTcp("127.0.0.1", refused), LineError);
  // Fewer of these: each connect waits a moment for a telnet greeting.
  for (int i = 0; i < 20; ++i) {
    TcpEnd end(kernel, "127.0.0.1", listener.port());
    {
      std::lock_guard guard(kernel.machineLock());
      end.attach(uart);
    }
    listener.hangUpNext();
  }
  for (int i = 0; i < 100; ++i) {
    HostTty end(kernel, pty.slavePath(), systemHostIo(), false);
    std::lock_guard guard(kernel.machineLock());
    end.attach(uart);
  }
  {
    // A line that goes and then fails to come back a hundred times.
    std::atomic<int> opens{0};
    ReopeningEnd end(
        kernel, "tcp:127.0.0.1",
        [&]() -> std::unique_ptr<StreamEnd> {
          if (opens++ == 0) return std::make_unique<TcpEnd>(kernel, "127.0.0.1", listener.port());
          return std::make_unique<TcpEnd>(kernel, "127.0.0.1", refused);
        },
        notes.taker(), ReopeningEnd::Backoff{std::chrono::milliseconds(1), std::chrono::milliseconds(1)});
    {
      std::lock_guard guard(kernel.machineLock());
      end.attach(uart);
    }
    listener.hangUpNext();
    ASSERT_TRUE(notes.waitFor("line gone"));
    for (int i = 0; i < 10'000 && opens < 101; ++i) std::this_thread::sleep_for(1ms);
    EXPECT_GE(opens, 101);
  }
  EXPECT_EQ(openDescriptors(), before);
}

TEST_F(ReopeningEndTest, TakingTheEndDownCutsShortAnOpenThatWaits) {
  Listener listener;
  int never[2];
  ASSERT_EQ(::pipe2(never, O_CLOEXEC), 0);
  std::atomic<int> opens{0};
  std::atomic<bool> waiting{false};
  auto end = std::make_unique<ReopeningEnd>(
      kernel, "tcp:127.0.0.1",
      [&]() -> std::unique_ptr<StreamEnd> {
        if (opens++ == 0) return std::make_unique<TcpEnd>(kernel, "127.0.0.1", listener.port());
        // As a connect to a host that does not answer: it waits until woken.
        waiting = true;
        pollfd ready = {never[0], POLLIN, 0};
        ::poll(&ready, 1, -1);
        throw LineError(std::string("tcp:127.0.0.1: ") + std::strerror(errno));
      },
      notes.taker(), kQuick);
  {
    std::lock_guard guard(kernel.machineLock());
    end->attach(uart);
  }
  listener.hangUpNext();
  for (int i = 0; i < 10'000 && !waiting; ++i) std::this_thread::sleep_for(1ms);
  ASSERT_TRUE(waiting);
  std::promise<void> gone;
  std::thread closer([&] {
    end.reset();
    gone.set_value();
  });
  // Bounded for a hung end, not timed: without a wake the open never ends.
  const bool cut = gone.get_future().wait_for(30s) == std::future_status::ready;
  if (!cut) [[maybe_unused]] const ssize_t n = ::write(never[1], "x", 1);
  closer.join();
  EXPECT_TRUE(cut);
  ::close(never[0]);
  ::close(never[1]);
}

// A line whose CTS the test drives, on a pty's slave.
class CtsEnd final : public StreamEnd {
 public:
  CtsEnd(runtime::HostKernel& kernel, const std::string& path)
      : StreamEnd(kernel, systemHostIo(), ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC)) {
    setCts(false);
  }
  ~CtsEnd() override {
    stopPump();
    ::close(fd_);
  }
  void setModemOutputs(const ModemOutputs&) override {}
  void setCts(bool on) {  // machine lock held, or before attach
    ModemInputs inputs;
    inputs.cts = on;
    inputs.dsr = inputs.dcd = true;
    setInputs(inputs);
  }
};

// A line whose CTS never came on once the UART was programmed, with
// nothing sent, says so as it goes; one that only sat on the menu, or whose
// CTS came on, says nothing of it.
TEST_F(ReopeningEndTest, ALineWhoseCtsNeverCameSaysSoAsItGoes) {
  struct Case {
    const char* name;
    bool programmed;
    bool ctsComes;
    bool said;
  };
  const Case cases[] = {
      {"CTS never on", true, false, true},
      {"CTS on for a while", true, true, false},
      {"never programmed", false, false, false},
  };
  for (const Case& c : cases) {
    PtyPair pty;
    Notes said;
    CtsEnd* line = nullptr;
    {
      ReopeningEnd end(kernel, "rfc2217:far", [&]() -> std::unique_ptr<StreamEnd> {
        auto made = std::make_unique<CtsEnd>(kernel, pty.slavePath());
        line = made.get();
        return made;
      }, said.taker(), kQuick);
      end.sayWhenCtsNeverCame("give it ,local");
      std::lock_guard guard(kernel.machineLock());
      end.attach(uart);
      if (c.programmed) end.framingChanged(framing(9600, 8, Parity::None, 1));
      if (c.ctsComes) {
        line->setCts(true);
        line->setCts(false);
      }
    }
    const std::vector<std::string> heard = said.all();
    const std::vector<std::string> expected =
        c.said ? std::vector<std::string>{"rfc2217:far: CTS never came on, so nothing was sent: give it ,local"}
               : std::vector<std::string>{};
    EXPECT_EQ(heard, expected) << c.name;
  }
}

}  // namespace
}  // namespace line
