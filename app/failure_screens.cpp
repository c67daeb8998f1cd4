#include "app/failure_screens.h"

#include <cstdlib>
#include <cstring>

#include "app/globals.h"
#include "app/menu.h"
#include "app/stop_signals.h"
#include "platform/console.h"

namespace {

void Centreline(int row, const char* text) {
  std::strcpy(message, text);
  platform::gotoxy(centredColumn(message), row);
  platform::cprintf("%s", message);
}

// Both screens stay up at least 2 seconds, then wait for a key; keys typed
// meanwhile are not lost, so one typed before the failure ends the wait.
void Holdthescreen() {
  platform::delay(2000);
  while (!platform::kbhit()) Checkstopsignals();
  Flushthekeyboard();
}

}  // namespace

void Errorhandler(const char* messagestring) {
  platform::clrscr();
  std::strncpy(message, messagestring, sizeof message - 1);
  message[sizeof message - 1] = '\0';
  platform::gotoxy(centredColumn(message), 10);
  platform::cprintf("%s\n\n\rSeconds of Operation  %u", message, testduration);
  Centreline(24, "PRESS ANY KEY TO EXIT");
  Holdthescreen();
  com = ComClose(com);
  // A log that failed to open is never closed.
  if (fileout != nullptr) platform::fclose(fileout);
  fileout = nullptr;
  std::exit(0);
}

void Portopenfailure() {
  platform::clrscr();
  Centreline(15, "ERROR: unable to open serial port. Please check your cable connections");
  Centreline(16, "and confirm the instrument's Interface Baud rate matches the number at the");
  Centreline(17, "top of the screen. Press any key when ready.");
  Holdthescreen();
  com = ComClose(com);
}
