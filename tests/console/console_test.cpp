/*
 * Drives the console through the platform calls a program makes (kbhit, getch, delay, clock,
 * cprintf) on a simulated clock, so minutes of waiting cost little real time. The fixture's start
 * joins a kernel, a console with a key script and the hook that tells when the next key is due;
 * each of its tests calls it first. The tests then check when keys arrive, when an idle run is
 * ended and what reaches the screen model. The last test needs no kernel: it counts how often a
 * display is restored.
 */
#include "console/console.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "console/display.h"
#include "platform/clock.h"
#include "platform/console.h"
#include "runtime/idle_leap.h"
#include "runtime/kernel.h"
#include "runtime/sim_kernel.h"

namespace console {
namespace {

constexpr runtime::Nanos kMs = runtime::kMillisecond;
constexpr runtime::Nanos kS = runtime::kSecond;

// Thrown by the idle callback, so that a polling loop with no end of its own leaves through an
// exception the test can expect.
struct IdleEnd {};

// A headless console on a simulation kernel, as a simulation-mode run has.
class HeadlessConsole : public ::testing::Test {
 protected:
  void start(const std::string& script) {
    kernel_.attachPreemptionHook();
    runtime::installKernel(&kernel_);
    Settings settings;
    settings.script = KeyScript(parseKeyScript(script));
    settings.onIdle = [] { throw IdleEnd{}; };
    console_ = std::make_unique<Console>(std::move(settings));
    install(console_.get());
    // The lambda reads console_ through the fixture, so the hook must be cleared before the
    // fixture's members go.
    runtime::setNextInputTime([this] { return console_->nextInputTime(); });
  }
  // A destructor's body runs before the members are destroyed, so the hook and the installed
  // console are cleared while console_ is still alive.
  ~HeadlessConsole() override {
    runtime::setNextInputTime(nullptr);
    install(nullptr);
  }

  runtime::Nanos now() const { return kernel_.now(); }

  runtime::SimKernel kernel_{3};
  std::unique_ptr<Console> console_;
};

TEST_F(HeadlessConsole, PollingLeapsToTheScriptedKeyWithoutPassingIt) {
  start("at 2 b\n");
  int polls = 0;
  while (!platform::kbhit()) ++polls;
  EXPECT_GE(now(), 2 * kS);
  EXPECT_LT(now(), 2 * kS + kMs);
  // Passing 2 s in fewer than 5000 polls means more than 0.4 ms of simulated time a poll on
  // average.
  EXPECT_LT(polls, 5000);  // leaps, not preemption steps
  EXPECT_EQ(platform::getch(), 'b');
  EXPECT_EQ(platform::kbhit(), 0);
}

TEST_F(HeadlessConsole, PollingEndsTheRunAfterSixtySecondsWithNothingLeft) {
  start("at 1 b\n");
  while (!platform::kbhit()) {
  }
  platform::getch();
  EXPECT_THROW(
      for (;;) platform::kbhit(), IdleEnd);
  // The 60 s count from the key taken at about 1 s, hence 61 s. The margin is 2 ms because the key
  // itself may be seen up to 1 ms late.
  EXPECT_GE(now(), 61 * kS);
  EXPECT_LT(now(), 61 * kS + 2 * kMs);
}

TEST_F(HeadlessConsole, BlockingReadEndsTheRunAfterSixtySeconds) {
  start("");
  EXPECT_THROW(platform::getch(), IdleEnd);
  EXPECT_GE(now(), 60 * kS);
  EXPECT_LT(now(), 60 * kS + kMs);
}

TEST_F(HeadlessConsole, BlockingReadWaitsForTheScriptedKey) {
  start("at 5 x y\n");
  EXPECT_EQ(platform::getch(), 'x');
  EXPECT_GE(now(), 5 * kS);
  EXPECT_EQ(platform::getch(), 'y');
}

TEST_F(HeadlessConsole, PortAccessBetweenPollsIsNoWaitForAKey) {
  // The loop runs for 150 s, far past the 60 s that end an idle run, in steps of 10 ms. The
  // counter is raised by hand in place of real port I/O.
  start("");
  // As a running test does: a wait on the driver, port I/O, a key poll.
  while (now() < 150 * kS) {
    kernel_.waitUntil(now() + 10 * kMs);
    runtime::activity().portAccesses.fetch_add(1);
    EXPECT_NO_THROW(platform::kbhit());
  }
}

TEST_F(HeadlessConsole, ClockReadingsBetweenPollsAreAPauseNotAWaitForAKey) {
  start("");
  // 91 ticks are 5 s at 18.2 ticks a second, and twenty times that is well past the idle limit.
  const std::int32_t end = platform::clock() + 91 * 20;  // 100 s
  while (platform::clock() < end) EXPECT_NO_THROW(platform::kbhit());
}

TEST_F(HeadlessConsole, AnUnmatchedScreenTriggerStillEndsTheRun) {
  // A screen trigger has no known time, so it must not keep the run open when its text never
  // shows.
  start("on 5 \"never\" x\n");
  EXPECT_THROW(for (;;) platform::kbhit(), IdleEnd);
}

TEST_F(HeadlessConsole, ScreenTriggerFiresOnTheDrawnText) {
  start("on 5 \"DATA is\" x\n");
  EXPECT_EQ(platform::kbhit(), 0);
  platform::gotoxy(5, 5);
  platform::cprintf("The DISPLAY's DATA is  %s", "1.5");
  // The poll right after the drawing finds the key; no waiting is needed in between.
  EXPECT_EQ(platform::kbhit(), 1);
  EXPECT_EQ(platform::getch(), 'x');
}

TEST_F(HeadlessConsole, DelayPassesTheTimeAndKeepsTheKeys) {
  // The key falls due inside the 2 s delay. It must neither cut the delay short nor be lost.
  start("at 0.5 q\n");
  const runtime::Nanos before = now();
  platform::delay(2000);
  EXPECT_GE(now(), before + 2 * kS);
  EXPECT_EQ(platform::kbhit(), 1);
  EXPECT_EQ(platform::getch(), 'q');
}

TEST_F(HeadlessConsole, ExtendedKeysArriveAsZeroThenScanCode) {
  // F8 takes two reads, 0 and then 0x42, before the next key of the line comes.
  start("at 0 F8 c\n");
  EXPECT_EQ(platform::getch(), 0);
  EXPECT_EQ(platform::getch(), 0x42);
  EXPECT_EQ(platform::getch(), 'c');
}

TEST_F(HeadlessConsole, CprintfFormatsOntoTheScreenModel) {
  start("");
  platform::gotoxy(18, 10);
  // The count is 12 characters of text, 2 blanks and 5 digits, 19 in all. Column 18 is index 17 in
  // the row's bytes.
  EXPECT_EQ(platform::cprintf("%s  %d", "Baudrate is ", 19200), 19);
  EXPECT_EQ(console_->screen().rowBytes(10).substr(17, 19), "Baudrate is   19200");
  platform::clreol();
  platform::gotoxy(1, 1);
  const std::string longText(300, 'L');
  EXPECT_EQ(platform::cprintf("%s", longText.c_str()), 300);
  // 300 characters from column 1 fill three rows of 80 and put 60 on the fourth, which leaves the
  // cursor at column 61.
  EXPECT_EQ(console_->screen().row(), 4);
  EXPECT_EQ(console_->screen().column(), 61);
  platform::gotoxy(1, 12);
  EXPECT_EQ(platform::cprintf("%s %5u|%-3s|", "n", 42u, "ab"), 12);
  EXPECT_EQ(console_->screen().rowBytes(12).substr(0, 12), "n    42|ab |");
}

}  // namespace
}  // namespace console

namespace console {
namespace {

// A display that counts the ways it was given back.
class CountingDisplay final : public Display {
 public:
  // Kept outside the display, which the console owns, so that the test can read the counts without
  // reaching into it.
  struct Counts {
    int restores = 0;
    int signalRestores = 0;
  };
  explicit CountingDisplay(Counts& counts) : counts_(counts) {}
  void draw(const Screen&) override {}
  void ringBell() override {}
  bool readInput(std::string&) override { return false; }
  void waitForInput(std::chrono::milliseconds) override {}
  void restore() override { ++counts_.restores; }
  void restoreFromSignal() override { ++counts_.signalRestores; }

 private:
  Counts& counts_;
};

// However the two ways of finishing meet (a signal arriving while the
// program finishes, or after), the terminal is given back once, by the first.
TEST(Console, FinishingTwiceRestoresTheTerminalOnce) {
  struct Case {
    const char* name;
    bool firstFromSignal, secondFromSignal;
    CountingDisplay::Counts expected;
  };
  const Case cases[] = {
      {"finish twice", false, false, {1, 0}},
      {"a signal after finishing", false, true, {1, 0}},
      {"finishing after a signal", true, false, {0, 1}},
      {"two signals", true, true, {0, 1}},
  };
  for (const Case& c : cases) {
    // Declared before the console and so destroyed after it, which keeps the display's reference
    // valid for the console's whole life. The counts are checked before the console's destructor
    // runs.
    CountingDisplay::Counts counts;
    Settings settings;
    settings.display = std::make_unique<CountingDisplay>(counts);
    Console console(std::move(settings));
    for (const bool fromSignal : {c.firstFromSignal, c.secondFromSignal}) {
      if (fromSignal) {
        console.finishFromSignal();
      } else {
        console.finish();
      }
    }
    EXPECT_EQ(counts.restores, c.expected.restores) << c.name;
    EXPECT_EQ(counts.signalRestores, c.expected.signalRestores) << c.name;
  }
}

}  // namespace
}  // namespace console
