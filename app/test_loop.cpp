#include "app/test_loop.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "app/failure_screens.h"
#include "app/globals.h"
#include "app/log_file.h"
#include "app/menu.h"
#include "app/stop_signals.h"
#include "platform/clock.h"
#include "platform/console.h"

namespace {

// ComOpen's port code for COM1 to COM4: IRQ in bits 12-14, base address in
// bits 3-9.
constexpr std::uint16_t kPortTable[4] = {0x43F8, 0x32F8, 0x43E8, 0x32E8};
constexpr int kEscape = 27;
// A wait that has seen the calendar clock move on by more than this many
// seconds has timed out.
constexpr std::uint32_t kTimeoutSeconds = 5;

std::uint32_t Readtheclock() { return static_cast<std::uint32_t>(platform::time(&secs_now)); }

void Drawthetestscreen() {
  std::strcpy(message, "VELMOR TECHNOLOGIES K450 RS232 DEMO PROGRAM");
  platform::gotoxy(centredColumn(message), 2);
  platform::cprintf("%s", message);
  platform::gotoxy(5, 5);
  platform::clreol();
  platform::cprintf("The DISPLAY's DATA is  %s", DISPLAY_DATA);
  platform::gotoxy(5, 17);
  platform::clreol();
  platform::cprintf("The test has been running %u seconds", testduration);
  platform::cprintf(" and logged %u entrys in the file.", runnumber);
  platform::gotoxy(20, 24);
  platform::cprintf("PRESS THE ESCAPE KEY TO EXIT");
}

// A key during a pause ends the program at once, with a cleared screen.
// The key is left waiting.
[[noreturn]] void Pauseexit() {
  ComCloseAll();
  platform::fclose(fileout);
  fileout = nullptr;
  // The handle is already closed: these do nothing, and nothing stays open.
  ComFlushTx(com);
  ComFlushRx(com);
  com = ComClose(com);
  platform::clrscr();
  std::exit(0);
}

void Waitoutthepause() {
  // The sum is saturated: a pause too long for the tick counter still
  // pauses, where a wrapped sum would end it at once.
  const std::int64_t end = static_cast<std::int64_t>(platform::clock()) + rundelay;
  delaytill = static_cast<std::int32_t>(
      end > std::numeric_limits<std::int32_t>::max() ? std::numeric_limits<std::int32_t>::max() : end);
  while (platform::clock() < delaytill) {
    Checkstopsignals();
    if (platform::kbhit()) Pauseexit();
    // Nothing to do before that tick or a key: the host need not wake the
    // program at every tick of the pause.
    platform::idleUntilTick(delaytill);
  }
}

void Pollonce() {
  if (platform::kbhit()) in_key = static_cast<signed char>(platform::getch());
  ComFlushTx(com);
  ComFlushRx(com);
  x = static_cast<std::uint16_t>(ComPuts(com, "Y@\n"));
  if (x == 0) Errorhandler("ERROR: in placing characters in the Tx buffer.");

  starttime = Readtheclock();
  while (ComLenTx(com) != 0) {
    Checkstopsignals();
    lasttime = Readtheclock();
    if (lasttime - starttime > kTimeoutSeconds) Errorhandler("ERROR: Transimtting from buffer to unit. ");
  }

  starttime = lasttime = Readtheclock();
  while (ComRxScan(com, '\n') == 0) {
    Checkstopsignals();
    lasttime = Readtheclock();
    if (lasttime - starttime > kTimeoutSeconds) Errorhandler("ERROR: waiting for unit to reply. ");
  }
  ComGets(com, DISPLAY_DATA, 50, '\n');
  testduration = Readtheclock() - startoftest;

  Drawthetestscreen();
  Writethelogline();
  ++runnumber;
  Waitoutthepause();
}

}  // namespace

int Runthetest() {
  com = ComOpen(kPortTable[comnumber - 1], static_cast<std::uint16_t>(115200UL / baudrate), 3, 3000, 512);
  if (com == nullptr) {
    Portopenfailure();
    return comopen_errno;
  }
  Catchstopsignals();
  ComHandshake(com, 0x12, 3000);
  startoftest = Readtheclock();
  Openthelog();

  while (in_key != kEscape) {
    Checkstopsignals();
    Pollonce();
  }

  platform::fclose(fileout);
  fileout = nullptr;
  ComFlushTx(com);
  ComFlushRx(com);
  com = ComClose(com);
  return 0;
}
