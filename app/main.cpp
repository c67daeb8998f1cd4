// The instrument poller: the settings menu, then the poll-and-log test.
#include <cctype>
#include <cstdlib>

#include "app/globals.h"
#include "app/menu.h"
#include "app/pause.h"
#include "app/test_loop.h"
#include "platform/console.h"

int main(int argc, char* argv[]) {
  platform::clrscr();
  Mainmenu();
  for (;;) {
    while (!platform::kbhit()) {
    }
    in_key = static_cast<signed char>(platform::getch());
    // toupper takes the byte as unsigned: key bytes above 0x7F are negative
    // in the signed in_key.
    if (std::toupper(static_cast<unsigned char>(in_key)) == 'B') {
      baudrate = baudrate == 19200 ? 1200 : static_cast<std::uint16_t>(baudrate * 2);
      Flushthekeyboard();
      Mainmenu();
    }
    if (std::toupper(static_cast<unsigned char>(in_key)) == 'C') {
      comnumber = comnumber == 4 ? 1 : static_cast<std::int16_t>(comnumber + 1);
      Flushthekeyboard();
      Mainmenu();
    }
    if (in_key == 27) {
      platform::clrscr();
      std::exit(0);
    }
    if (in_key == 13) {
      platform::clrscr();
      break;
    }
  }
  if (argc > 1) rundelay = pauseTicks(argv[1]);

  return Runthetest();
}
