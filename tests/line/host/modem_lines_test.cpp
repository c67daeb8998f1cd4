// The modem-line mapping on a device that has the lines, through a fake of
// the modem ioctls over a pty's data path (ptys have no lines of their own).
#include <sys/ioctl.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <future>
#include <thread>
#include <memory>
#include <mutex>
#include <utility>

#include "line/host/host_tty.h"
#include "tests/line/pty_pair.h"
#include "tests/line/recording_uart.h"

namespace line {
namespace {

using namespace std::chrono_literals;

constexpr int kInputs = TIOCM_CTS | TIOCM_DSR | TIOCM_CD | TIOCM_RNG;

class FakeModemIo : public HostIo {
 public:
  bool waitRefused = false;   // a kernel driver without TIOCMIWAIT
  bool linesRefused = false;  // a kernel driver without modem lines

  explicit FakeModemIo(int lines) : lines_(lines) {}

  int getModemLines(int, int& lines) override {
    if (linesRefused) return refuse();
    std::lock_guard guard(lock_);
    if (gone_) return fail(EIO);
    lines = lines_;
    return 0;
  }
  int raiseModemLines(int, int lines) override {
    if (linesRefused) return refuse();
    std::lock_guard guard(lock_);
    lines_ |= lines;
    return 0;
  }
  int lowerModemLines(int, int lines) override {
    if (linesRefused) return refuse();
    std::lock_guard guard(lock_);
    lines_ &= ~lines;
    return 0;
  }
  int waitModemChange(int, int mask) override {
    if (linesRefused || waitRefused) return refuse();
    std::unique_lock guard(lock_);
    waitMasks_ |= mask;
    narrowestWait_ &= mask;
    const int start = lines_ & mask;
    const bool interrupted = interrupted_;
    changed_.wait(guard, [&] {
      return (lines_ & mask) != start || interrupted_ != interrupted || gone_;
    });
    if (gone_) return fail(EIO);
    if (interrupted_ != interrupted) {
      errno = EINTR;
      return -1;
    }
    return 0;
  }
  void interruptModemWait(std::thread&) override {
    std::lock_guard guard(lock_);
    interrupted_ = !interrupted_;
    changed_.notify_all();
  }

  // The device's far side changes its inputs.
  void setInputs(int inputs) {
    std::lock_guard guard(lock_);
    lines_ = (lines_ & ~kInputs) | inputs;
    changed_.notify_all();
  }
  int lines() {
    std::lock_guard guard(lock_);
    return lines_;
  }
  // The lines every wait asked for, and those some wait asked for.
  std::pair<int, int> waitedFor() {
    std::lock_guard guard(lock_);
    return {narrowestWait_, waitMasks_};
  }
  // The adapter is unplugged: every modem ioctl fails with EIO from now on.
  void unplug() {
    std::lock_guard guard(lock_);
    gone_ = true;
    changed_.notify_all();
  }

 private:
  static int refuse() { return fail(ENOTTY); }
  static int fail(int error) {
    errno = error;
    return -1;
  }

  std::mutex lock_;
  std::condition_variable changed_;
  int lines_;
  bool interrupted_ = false;
  bool gone_ = false;
  int waitMasks_ = 0;
  int narrowestWait_ = ~0;
};

ModemInputs inputs(bool cts, bool dsr, bool dcd, bool ri) {
  ModemInputs in;
  in.cts = cts;
  in.dsr = dsr;
  in.dcd = dcd;
  in.ri = ri;
  return in;
}

class ModemLinesTest : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override { kernel.start(); }
  std::unique_ptr<HostTty> open() {
    auto end = std::make_unique<HostTty>(kernel, pty.slavePath(), io);
    std::lock_guard guard(kernel.machineLock());
    end->attach(uart);
    return end;
  }
  void drive(HostTty& end, bool dtr, bool rts) {
    std::lock_guard guard(kernel.machineLock());
    end.setModemOutputs(ModemOutputs{dtr, rts});
  }

  runtime::HostKernel kernel;
  RecordingUart uart{kernel};
  PtyPair pty;
  FakeModemIo io{TIOCM_DTR};  // as another program left it: DTR up, no inputs
};

TEST_F(ModemLinesTest, RtsAndDtrFollowMcr) {
  struct Case {
    bool dtr, rts;
    int lines;
  };
  const Case cases[] = {
      {true, true, TIOCM_DTR | TIOCM_RTS},
      {true, false, TIOCM_DTR},
      {false, true, TIOCM_RTS},
      {false, false, 0},
      {true, true, TIOCM_DTR | TIOCM_RTS},
  };
  auto end = open();
  for (const Case& c : cases) {
    drive(*end, c.dtr, c.rts);
    EXPECT_EQ(io.lines() & (TIOCM_DTR | TIOCM_RTS), c.lines) << c.dtr << c.rts;
  }
}

TEST_P(ModemLinesTest, InputChangesReachTheUartOneByOne) {
  io.waitRefused = GetParam();
  auto end = open();
  EXPECT_TRUE(end->hasModemLines());
  EXPECT_EQ(uart.inputs(), ModemInputs{});
  struct Step {
    int device;
    ModemInputs seen;
  };
  const Step steps[] = {
      {TIOCM_CTS, inputs(true, false, false, false)},
      {TIOCM_CTS | TIOCM_DSR, inputs(true, true, false, false)},
      {TIOCM_CTS | TIOCM_DSR | TIOCM_CD, inputs(true, true, true, false)},
      {TIOCM_DSR | TIOCM_CD, inputs(false, true, true, false)},
      {TIOCM_DSR | TIOCM_CD | TIOCM_RNG, inputs(false, true, true, true)},
      {0, inputs(false, false, false, false)},
  };
  for (const Step& step : steps) {
    io.setInputs(step.device);
    EXPECT_TRUE(uart.waitForInputs(step.seen)) << step.device;
  }
  // Each change reached the UART once, in order: its MSR deltas follow.
  const auto changes = uart.inputChanges();
  ASSERT_EQ(changes.size(), std::size(steps) + 1);  // the first is the state at attach
  for (std::size_t i = 0; i < std::size(steps); ++i) EXPECT_EQ(changes[i + 1], steps[i].seen);
  // Every wait asks for all four inputs: a change of one left out would
  // still arrive here, late, when the backstop wakes the watcher.
  if (!GetParam()) {
    EXPECT_EQ(io.waitedFor(), std::make_pair(kInputs, kInputs));
  }
}

INSTANTIATE_TEST_SUITE_P(WaitingAndPolling, ModemLinesTest, ::testing::Bool(),
                         [](const auto& param) { return param.param ? "Polled" : "Waited"; });

TEST_P(ModemLinesTest, AnAdapterThatGoesAwayDropsTheInputs) {
  io.waitRefused = GetParam();
  io.setInputs(TIOCM_CTS | TIOCM_DSR | TIOCM_CD);
  auto end = open();
  EXPECT_EQ(uart.inputs(), readyInputs());
  io.unplug();
  EXPECT_TRUE(uart.waitForInputs(ModemInputs{}));
}

TEST_P(ModemLinesTest, TheEndWakesItsWatcherToStop) {
  io.waitRefused = GetParam();
  auto end = open();
  std::promise<void> stopped;
  std::thread closer([&] {
    end.reset();
    stopped.set_value();
  });
  // Bounded for a hung end, not timed: the fake's wait returns only when
  // woken (or unplugged), so an end that leaves its watcher to a time-out
  // never gets there.
  const bool woken = stopped.get_future().wait_for(30s) == std::future_status::ready;
  if (!woken) io.unplug();
  closer.join();
  EXPECT_TRUE(woken);
}

TEST_F(ModemLinesTest, ADeviceThatRefusesTheModemIoctlsIsALineWithoutModemLines) {
  io.linesRefused = true;
  auto end = open();
  EXPECT_FALSE(end->hasModemLines());
  EXPECT_EQ(uart.inputs(), readyInputs());
  drive(*end, true, true);
  pty.write("ok\n");
  EXPECT_EQ(uart.waitForBytes(3), "ok\n");
}

TEST_F(ModemLinesTest, TheDevicesLinesComeBackWhenTheEndGoes) {
  {
    auto end = open();
    drive(*end, false, true);
    EXPECT_EQ(io.lines() & (TIOCM_DTR | TIOCM_RTS), TIOCM_RTS);
  }
  EXPECT_EQ(io.lines() & (TIOCM_DTR | TIOCM_RTS), TIOCM_DTR);
}

}  // namespace
}  // namespace line
