#include "line/host/host_tty.h"

#include <asm/termbits.h>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "line/host/line_error.h"
#include "tests/line/pty_pair.h"
#include "tests/line/recording_uart.h"
#include "tests/line/transmit_text.h"
#include "tests/line/stty.h"
#include "tests/temp_dir.h"

namespace line {

using platform::Parity;

namespace {

termios2 settingsOf(int fd) {
  termios2 t{};
  ioctl(fd, TCGETS2, &t);
  return t;
}

Framing framing(double baud, int dataBits, Parity parity, double stopBits) {
  Framing f;
  f.baud = baud;
  f.dataBits = dataBits;
  f.parity = parity;
  f.stopBits = stopBits;
  return f;
}

class HostTtyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(pty.slavePath().empty());
    kernel.start();
  }
  std::unique_ptr<HostTty> open(HostIo& io = systemHostIo()) {
    auto end = std::make_unique<HostTty>(kernel, pty.slavePath(), io);
    std::lock_guard guard(kernel.machineLock());
    end->attach(uart);
    return end;
  }
  void transmit(HostTty& end, const std::string& bytes) { transmitText(kernel, end, bytes); }

  runtime::HostKernel kernel;
  RecordingUart uart{kernel};
  PtyPair pty;
};

TEST_F(HostTtyTest, BytesFromTheDeviceReachTheUartInOrderAtTheWireRate) {
  auto end = open();
  const Framing fast = framing(115200.0 / 6, 8, Parity::None, 1);
  {
    std::lock_guard guard(kernel.machineLock());
    end->framingChanged(fast);
  }
  // One write, as a USB packet arrives: more than a FIFO's worth at once.
  std::string burst;
  for (int i = 0; i < 200; ++i) burst += static_cast<char>('A' + i % 26);
  pty.write(burst);
  EXPECT_EQ(uart.waitForBytes(burst.size()), burst);
  // Never faster than the wire: a late machine thread may catch up by a
  // few characters, no more. The first may itself come late, with those
  // the pacer lets catch up right behind it, the next a character time on:
  // a margin of one more character keeps the bound clear of that edge.
  const auto times = uart.times();
  for (std::size_t i = 1; i < times.size(); ++i) {
    const auto wire = static_cast<runtime::Nanos>(i > 6 ? i - 6 : 0) * fast.characterTime();
    EXPECT_GE(times[i] - times[0], wire) << "character " << i;
  }
  EXPECT_EQ(uart.framings().back().baud, fast.baud);
}

// A UART that can take characters ahead gets a burst at once, each with the
// time its stop bit ends on the wire, one character time after the other:
// no wake-up of the machine thread per character.
TEST_F(HostTtyTest, ABurstGoesInAheadWithItsWireTimes) {
  auto end = open();
  const Framing slow = framing(300, 8, Parity::None, 1);
  {
    std::lock_guard guard(kernel.machineLock());
    end->framingChanged(slow);
    uart.setAhead(16);
  }
  pty.write("0123456789");
  EXPECT_EQ(uart.waitForBytes(10), "0123456789");
  const auto ends = uart.ends();
  const auto times = uart.times();
  for (std::size_t i = 1; i < ends.size(); ++i) {
    EXPECT_EQ(ends[i] - ends[i - 1], slow.characterTime()) << "character " << i;
  }
  // Handed over long before the fifth has ended on the wire (133 ms).
  EXPECT_LT(times.back(), ends[4]);
}

// While the UART says nothing arriving could raise its interrupt, the host
// is left unread: what came meanwhile is read in one go just before then,
// and taken one character time after the other from the last one taken.
TEST_F(HostTtyTest, WhileTheUartIsQuietARunIsReadInOneGoAtTheWireRate) {
  auto end = open();
  const Framing slow = framing(1200, 8, Parity::None, 1);
  runtime::Nanos quiet = 0;
  {
    std::lock_guard guard(kernel.machineLock());
    end->framingChanged(slow);
    uart.setAhead(16);
    quiet = kernel.now() + 300 * runtime::kMillisecond;
    uart.setQuietUntil(quiet);
  }
  pty.write("a");
  ASSERT_EQ(uart.waitForBytes(1), "a");
  pty.write("bcd");
  ASSERT_EQ(uart.waitForBytes(4), "abcd");
  const auto times = uart.times();
  const auto ends = uart.ends();
  // Not read as each came, but in the run at the end of the quiet time,
  // whatever the lead before it.
  EXPECT_GT(times[1], quiet - 100 * runtime::kMillisecond);
  EXPECT_LT(times[3] - times[1], slow.characterTime());
  for (std::size_t i = 2; i < ends.size(); ++i) {
    EXPECT_EQ(ends[i] - ends[i - 1], slow.characterTime()) << "character " << i;
  }
  // Once it is over, each is read as it comes again.
  pty.write("e");
  EXPECT_EQ(uart.waitForBytes(5), "abcde");
}

TEST_F(HostTtyTest, MoreThanTheEndHoldsArrivesWhole) {
  auto end = open();
  {
    std::lock_guard guard(kernel.machineLock());
    end->framingChanged(framing(115200, 8, Parity::None, 1));
  }
  // Past what the end buffers, so that reading has to wait for room.
  std::string flood;
  for (int i = 0; i < 20000; ++i) flood += static_cast<char>(i * 7 % 251);
  std::thread writer([&] { pty.write(flood); });
  EXPECT_EQ(uart.waitForBytes(flood.size()), flood);
  writer.join();
}

TEST_F(HostTtyTest, AFullReceiverIsWaitedForRatherThanOverrun) {
  auto end = open();
  {
    // Slow enough that the hold outlasts any delay of this thread.
    std::lock_guard guard(kernel.machineLock());
    end->framingChanged(framing(50, 8, Parity::None, 1));
    uart.setFull(true);
  }
  pty.write("abc");
  ASSERT_TRUE(uart.waitForFullQueries(2));
  {
    std::lock_guard guard(kernel.machineLock());
    uart.setFull(false);
  }
  EXPECT_EQ(uart.waitForBytes(3), "abc");
  EXPECT_EQ(uart.overruns(), 0);
}

TEST_F(HostTtyTest, AReceiverThatIsNeverDrainedStillOverruns) {
  auto end = open();
  {
    std::lock_guard guard(kernel.machineLock());
    end->framingChanged(framing(115200, 8, Parity::None, 1));
    uart.setFull(true);
  }
  pty.write("xy");
  EXPECT_EQ(uart.waitForBytes(2), "xy");
  EXPECT_EQ(uart.overruns(), 2);
}

TEST_F(HostTtyTest, CharactersFromTheUartReachTheDeviceUnchanged) {
  auto end = open();
  const std::string bytes("Y@\n\r\0\x11\x13\xff", 8);
  transmit(*end, bytes);
  EXPECT_EQ(pty.read(bytes.size()), bytes);
}

TEST_F(HostTtyTest, TheDeviceFollowsTheUartsFraming) {
  struct Case {
    Framing framing;
    unsigned baudBits;  // CBAUD field
    unsigned speed;
    bool twoStopBits;
  };
  const Case cases[] = {
      {framing(9600, 8, Parity::None, 1), B9600, 9600, false},
      {framing(1200, 8, Parity::None, 2), B1200, 1200, true},
      {framing(19200, 7, Parity::Even, 1), B19200, 19200, false},
      {framing(115200.0 / 7, 8, Parity::None, 1), BOTHER, 16457, false},  // no Bxxxx rate
      {framing(115200.0 / 1000, 5, Parity::None, 1.5), BOTHER, 115, true},
  };
  auto end = open();
  for (const Case& c : cases) {
    {
      std::lock_guard guard(kernel.machineLock());
      end->framingChanged(c.framing);
    }
    const termios2 t = settingsOf(pty.master());
    EXPECT_EQ(t.c_cflag & CBAUD, c.baudBits) << c.framing.baud;
    EXPECT_EQ(t.c_ospeed, c.speed) << c.framing.baud;
    EXPECT_EQ((t.c_cflag & CSTOPB) != 0, c.twoStopBits) << c.framing.baud;
    EXPECT_EQ(t.c_cflag & CRTSCTS, 0u);
    EXPECT_NE(t.c_cflag & (CLOCAL | CREAD), 0u);
    EXPECT_EQ(t.c_lflag & (ICANON | ECHO | ISIG), 0u);
    EXPECT_EQ(t.c_iflag & (ICRNL | IXON), 0u);
    EXPECT_EQ(t.c_oflag & OPOST, 0u);
  }
}

// Opening takes the device raw but leaves its rate and frame to the
// driver: a start alone does not move a port that others use at its rate.
TEST_F(HostTtyTest, TheDeviceKeepsItsRateUntilTheDriverSetsOne) {
  {
    termios2 t = settingsOf(pty.master());
    t.c_cflag = (t.c_cflag & ~(CBAUD | CSTOPB)) | B2400 | CSTOPB;
    t.c_lflag |= ICANON | ECHO;
    ioctl(pty.master(), TCSETS2, &t);
  }
  auto end = open();
  std::string settings = stty(pty.slavePath());
  EXPECT_NE(settings.find("speed 2400 baud"), std::string::npos) << settings;
  EXPECT_TRUE(hasSetting(settings, "cstopb")) << settings;
  EXPECT_TRUE(hasSetting(settings, "-icanon") && hasSetting(settings, "-echo")) << settings;
  // The driver's first framing reaches the device whatever it is, the
  // values an end starts from included.
  {
    std::lock_guard guard(kernel.machineLock());
    end->framingChanged(Framing{});
  }
  settings = stty(pty.slavePath());
  EXPECT_NE(settings.find("speed 9600 baud"), std::string::npos) << settings;
  EXPECT_TRUE(hasSetting(settings, "-cstopb")) << settings;
}

// Passes every call on, and keeps the framings the device was given.
class FramingLog : public HostIo {
 public:
  int applyFraming(int fd, const Framing& framing) override {
    std::lock_guard guard(lock_);
    applied_.push_back(framing);
    return HostIo::applyFraming(fd, framing);
  }
  Framing last() {
    std::lock_guard guard(lock_);
    return applied_.back();
  }

 private:
  std::mutex lock_;
  std::vector<Framing> applied_;
};

TEST_F(HostTtyTest, EveryChangeInMidRunReachesTheDeviceNotOnlyTheFirst) {
  // Each step changes one thing from the step before.
  const Framing steps[] = {
      framing(9600, 8, Parity::None, 2),   framing(1200, 8, Parity::None, 2),
      framing(1200, 7, Parity::None, 2),   framing(1200, 7, Parity::Odd, 2),
      framing(1200, 7, Parity::Even, 2),   framing(1200, 7, Parity::Even, 1),
      framing(19200, 7, Parity::Even, 1), framing(19200, 8, Parity::Even, 1),
      framing(19200, 8, Parity::None, 1), framing(38400, 8, Parity::None, 1),
  };
  FramingLog io;
  auto end = open(io);
  for (const Framing& step : steps) {
    {
      std::lock_guard guard(kernel.machineLock());
      end->framingChanged(step);
    }
    const Framing given = io.last();
    EXPECT_TRUE(given.baud == step.baud && given.dataBits == step.dataBits &&
                given.parity == step.parity && given.stopBits == step.stopBits)
        << step.baud << " " << step.dataBits << " " << static_cast<int>(step.parity) << " "
        << step.stopBits;
    // A pty keeps CS8 and no parity whatever it is told: rate and stop
    // bits are what it shows.
    const std::string settings = stty(pty.slavePath());
    const auto rate = std::to_string(static_cast<long>(std::lround(step.baud)));
    EXPECT_NE(settings.find("speed " + rate + " baud"), std::string::npos) << settings;
    EXPECT_TRUE(hasSetting(settings, step.stopBits > 1 ? "cstopb" : "-cstopb")) << settings;
  }
}

// A device that refuses termios2, as a tty a test harness emulates with
// tcgetattr and tcsetattr alone: it is set through the C library's termios.
class NoTermios2Io : public HostIo {
 public:
  int termios2Call(int, unsigned long, void*) override {
    errno = ENOTTY;
    return -1;
  }
};

TEST_F(HostTtyTest, ADeviceWithoutTermios2RunsAtTheNearestStandardRateWithANote) {
  struct Case {
    Framing framing;
    unsigned speed;
    bool noted;
  };
  const Case cases[] = {
      {framing(9600, 8, Parity::None, 1), 9600, false},
      {framing(1200, 8, Parity::None, 2), 1200, false},
      {framing(19200, 7, Parity::Even, 1), 19200, false},
      {framing(115200.0 / 7, 8, Parity::None, 1), 19200, true},  // 16457
      {framing(115200.0 / 5, 8, Parity::None, 1), 19200, true},  // 23040: nearer 19200 than 38400
      {framing(115200.0 / 1000, 5, Parity::None, 1.5), 110, true},
  };
  NoTermios2Io io;
  std::vector<std::string> notes;
  HostTty end(kernel, pty.slavePath(), io, false, [&notes](const std::string& note) { notes.push_back(note); });
  {
    std::lock_guard guard(kernel.machineLock());
    end.attach(uart);
  }
  for (const Case& c : cases) {
    notes.clear();
    {
      std::lock_guard guard(kernel.machineLock());
      end.framingChanged(c.framing);
    }
    const std::string settings = stty(pty.slavePath());
    EXPECT_NE(settings.find("speed " + std::to_string(c.speed) + " baud"), std::string::npos)
        << c.framing.baud << settings;
    EXPECT_TRUE(hasSetting(settings, c.framing.stopBits > 1 ? "cstopb" : "-cstopb")) << settings;
    for (const char* raw : {"-icanon", "-echo", "-isig", "-icrnl", "-ixon", "-opost", "-crtscts", "clocal"}) {
      EXPECT_TRUE(hasSetting(settings, raw)) << raw << settings;
    }
    // Said when a character goes at the rate, once: the driver's probe
    // sets rates nothing is sent at.
    EXPECT_TRUE(notes.empty());
    transmit(end, "Y@");
    const auto rate = std::to_string(std::lround(c.framing.baud));
    if (c.noted) {
      ASSERT_EQ(notes.size(), 1u) << c.framing.baud;
      EXPECT_EQ(notes[0], "tty:" + pty.slavePath() + ": " + rate +
                              " baud is no standard rate, and the device takes only those: it runs at " +
                              std::to_string(c.speed) + " baud");
    } else {
      EXPECT_TRUE(notes.empty()) << notes[0];
    }
    EXPECT_EQ(pty.read(2), "Y@");
  }
}

TEST_F(HostTtyTest, APtyHasNoModemLinesAndReadsReady) {
  auto end = open();
  EXPECT_FALSE(end->hasModemLines());
  EXPECT_EQ(uart.inputs(), readyInputs());
  std::lock_guard guard(kernel.machineLock());
  end->setModemOutputs(ModemOutputs{true, true});  // nothing to drive, no failure
}

TEST_F(HostTtyTest, UnpluggingDropsTheModemInputsAndStopsTheData) {
  auto end = open();
  pty.write("+1.0\r\n");
  EXPECT_EQ(uart.waitForBytes(6), "+1.0\r\n");
  pty.closeMaster();
  EXPECT_TRUE(uart.waitForInputs(ModemInputs{}));
  transmit(*end, "Y@\n");  // dropped, not a crash
}

TEST_F(HostTtyTest, TheDevicesSettingsComeBackWhenTheEndGoes) {
  NoTermios2Io plain;
  for (HostIo* io : {&systemHostIo(), static_cast<HostIo*>(&plain)}) {
    {
      termios2 cooked = settingsOf(pty.master());
      cooked.c_lflag |= ICANON | ECHO;
      cooked.c_cflag = (cooked.c_cflag & ~CBAUD) | B2400;
      ioctl(pty.master(), TCSETS2, &cooked);
    }
    const termios2 before = settingsOf(pty.master());
    {
      auto end = open(*io);
      std::lock_guard guard(kernel.machineLock());
      end->framingChanged(framing(19200, 8, Parity::None, 1));
    }
    const termios2 after = settingsOf(pty.master());
    EXPECT_EQ(after.c_lflag, before.c_lflag);
    EXPECT_EQ(after.c_cflag, before.c_cflag);
    EXPECT_EQ(after.c_iflag, before.c_iflag);
  }
}

TEST_F(HostTtyTest, ADeviceInUseIsRefusedAsBusy) {
  auto first = open();
  try {
    // Without the lock file, which refuses it first: the flock alone.
    HostTty second(kernel, pty.slavePath(), systemHostIo(), false);
    FAIL() << "opened twice";
  } catch (const LineError& error) {
    EXPECT_EQ(std::string(error.what()), "tty:" + pty.slavePath() + ": Device or resource busy");
  }
}

// Host calls that fail as a test says.
class FailingIo : public HostIo {
 public:
  int openError = 0;
  int modemError = 0;
  int open(const char* path, int flags) override {
    if (openError != 0) {
      errno = openError;
      return -1;
    }
    return HostIo::open(path, flags);
  }
  int getModemLines(int fd, int& lines) override {
    if (modemError == 0) return HostIo::getModemLines(fd, lines);
    errno = modemError;
    return -1;
  }
};

// A device that takes one byte at a time and refuses every other write.
class SlowWriteIo : public HostIo {
 public:
  ssize_t write(int fd, const void* data, std::size_t size) override {
    if (++calls_ % 2 == 0) {
      errno = EAGAIN;
      return -1;
    }
    return HostIo::write(fd, data, size > 0 ? 1 : 0);
  }

 private:
  std::atomic<int> calls_{0};
};

TEST_F(HostTtyTest, WritesTheDeviceRefusesAreQueuedNotDropped) {
  SlowWriteIo io;
  auto end = open(io);
  std::string bytes;
  for (int i = 0; i < 100; ++i) bytes += static_cast<char>('0' + i % 10);
  transmit(*end, bytes);
  EXPECT_EQ(pty.read(bytes.size()), bytes);
}

TEST(HostTtyOpen, ErrorsAreRefusedNamingThePathAndTheReason) {
  runtime::HostKernel kernel;
  PtyPair pty;
  const tests::TempDir dir;
  const std::string file = dir.file("not-a-tty");
  std::ofstream(file).close();
  struct Case {
    std::string path;
    int openError;
    int modemError;
    std::string message;
  };
  const Case cases[] = {
      {"/dev/k450-missing", 0, 0, "tty:/dev/k450-missing: No such file or directory"},
      {"/dev/ttyUSB0", EACCES, 0, "tty:/dev/ttyUSB0: Permission denied"},
      {file, 0, 0, "tty:" + file + ": not a serial device"},
      // A port node with no UART behind it.
      {pty.slavePath(), 0, EIO, "tty:" + pty.slavePath() + ": Input/output error"},
  };
  for (const Case& c : cases) {
    FailingIo io;
    io.openError = c.openError;
    io.modemError = c.modemError;
    try {
      // No lock file: these names are not this test's to lock.
      HostTty end(kernel, c.path, io, false);
      ADD_FAILURE() << c.path << " opened";
    } catch (const LineError& error) {
      EXPECT_EQ(std::string(error.what()), c.message);
    }
  }
}

}  // namespace
}  // namespace line
