// The 80x25 text console the poller draws on. Rows and columns count from 1.
#pragma once

#include <cstdint>

namespace platform {

void clrscr();
// Moves the cursor; a position off the screen leaves it where it was.
void gotoxy(int column, int row);
void clreol();
// LF moves down in the same column, CR to column 1, BEL rings, BS stops at
// column 1; text wraps at column 80 and scrolls below row 25.
int cprintf(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Non-zero while a key byte is waiting; consumes nothing.
int kbhit();
// Waits for the next key byte, 0 to 255, without echo. A key without a
// character code gives 0, then its BIOS scan code.
int getch();
void delay(std::uint16_t milliseconds);

}  // namespace platform
