/*
 * Checks the centring arithmetic, the drawn menu and the discarding of waiting keys. The fixture
 * runs the menu code on a simulated kernel, with a console whose keys come from a timed script. A
 * fixture test calls start before it touches the screen or keys, because the console exists only
 * from then on.
 */
#include "app/menu.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "app/globals.h"
#include "console/console.h"
#include "runtime/idle_leap.h"
#include "runtime/kernel.h"
#include "runtime/sim_kernel.h"

namespace {

class Menu : public ::testing::Test {
 protected:
  void start(const std::string& script) {
    kernel_.attachPreemptionHook();
    runtime::installKernel(&kernel_);
    console::Settings settings;
    settings.script = console::KeyScript(console::parseKeyScript(script));
    // Fails the test if the console reports idle.
    settings.onIdle = [] { FAIL() << "idle"; };
    console_ = std::make_unique<console::Console>(std::move(settings));
    console::install(console_.get());
    runtime::setNextInputTime([this] { return console_->nextInputTime(); });
  }
  // Members are destroyed after this body, so the callback and the installed pointer are withdrawn
  // while console_ still exists. The globals are reset so that one test's settings do not reach
  // the next.
  ~Menu() override {
    runtime::setNextInputTime(nullptr);
    console::install(nullptr);
    baudrate = 19200;
    comnumber = 1;
    in_key = 0;
  }
  std::string row(int number) const {
    std::string text = console_->screen().rowBytes(number);
    // For a blank row the search gives npos, and adding 1 wraps it to 0, which yields an empty
    // string.
    return text.substr(0, text.find_last_not_of(' ') + 1);
  }

  runtime::SimKernel kernel_{1};
  std::unique_ptr<console::Console> console_;
};

TEST(Centring, ColumnIsFortyLessHalfTheLengthRoundedDown) {
  // The title has 43 characters; half rounded down is 21, and 40 - 21 = 19.
  EXPECT_EQ(centredColumn("VELMOR TECHNOLOGIES K450 RS232 DEMO PROGRAM"), 19);
  EXPECT_EQ(centredColumn("Press B to change the Baud rate. Baudrate is "), 18);
  EXPECT_EQ(centredColumn("Press C to change the Com port number. Com port is "), 15);
  EXPECT_EQ(centredColumn("Press ENTER to begin testing, Press ESC to Quit"), 17);
  EXPECT_EQ(centredColumn(""), 40);
  EXPECT_EQ(centredColumn("PRESS ANY KEY TO EXIT"), 30);
}

TEST_F(Menu, DrawsItsFourLinesAtTheirRowsAndColumns) {
  start("");
  console_->screen().moveTo(1, 7);
  // Row 7 is expected empty below, so this text proves that the menu clears the screen.
  console_->screen().write("left over");
  baudrate = 4800;
  comnumber = 3;
  Mainmenu();
  for (int r = 1; r <= 25; ++r) {
    const std::string text = row(r);
    switch (r) {
      // Columns count from 1, so column 19 means 18 leading spaces.
      case 3: EXPECT_EQ(text, std::string(18, ' ') + "VELMOR TECHNOLOGIES K450 RS232 DEMO PROGRAM"); break;
      case 10: EXPECT_EQ(text, std::string(17, ' ') + "Press B to change the Baud rate. Baudrate is   4800"); break;
      case 13: EXPECT_EQ(text, std::string(14, ' ') + "Press C to change the Com port number. Com port is   3"); break;
      case 21: EXPECT_EQ(text, std::string(16, ' ') + "Press ENTER to begin testing, Press ESC to Quit"); break;
      default: EXPECT_EQ(text, "") << "row " << r;
    }
  }
  EXPECT_STREQ(message, "Press ENTER to begin testing, Press ESC to Quit");
}

TEST_F(Menu, FlushDiscardsEveryWaitingKeyAndLeavesInKeyZero) {
  start("at 0 b c 0x1b\nat 5 z\n");
  in_key = 'q';
  Flushthekeyboard();
  EXPECT_EQ(in_key, 0);
  // The flush must not wait for the z due at 5 seconds.
  EXPECT_LT(kernel_.now(), 5 * runtime::kSecond);
  while (kernel_.now() < 5 * runtime::kSecond) kernel_.preempt();
  // The clock has now reached the time of z, so there is a key to discard again.
  Flushthekeyboard();
  EXPECT_EQ(in_key, 0);
  EXPECT_EQ(console_->keyWaiting(), false);
}

}  // namespace
