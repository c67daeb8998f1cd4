#include "app/menu.h"

#include <cstring>

#include "app/globals.h"
#include "platform/console.h"

int centredColumn(const char* text) { return 40 - static_cast<int>(std::strlen(text) / 2); }

namespace {

// Copies the text into message and prints it centred on `row`; the number,
// when there is one, follows and does not shift it.
void centre(int row, const char* text) {
  std::strcpy(message, text);
  platform::gotoxy(centredColumn(message), row);
  platform::cprintf("%s", message);
}

void centre(int row, const char* text, int number) {
  std::strcpy(message, text);
  platform::gotoxy(centredColumn(message), row);
  platform::cprintf("%s  %d", message, number);
}

}  // namespace

void Mainmenu() {
  platform::clrscr();
  centre(3, "VELMOR TECHNOLOGIES K450 RS232 DEMO PROGRAM");
  centre(10, "Press B to change the Baud rate. Baudrate is ", baudrate);
  centre(13, "Press C to change the Com port number. Com port is ", comnumber);
  centre(21, "Press ENTER to begin testing, Press ESC to Quit");
}

void Flushthekeyboard() {
  while (platform::kbhit()) in_key = static_cast<signed char>(platform::getch());
  in_key = 0;
}
