// The platform's console calls, on the installed console. Every call is a
// preemption point, as on the real machine an interrupt can come between
// any two of them.
#include <cstdarg>
#include <cstdio>
#include <vector>

#include "console/console.h"
#include "runtime/plain_format.h"
#include "platform/console.h"
#include "platform/shared.h"

namespace platform {

void clrscr() {
  preemptionPoint();
  console::current().clear();
}

void gotoxy(int column, int row) {
  preemptionPoint();
  console::current().moveTo(column, row);
}

void clreol() {
  preemptionPoint();
  console::current().clearToEndOfLine();
}

// Tries formatPlain first and turns to vsnprintf when that gives a negative length. Returns the
// length of the text, or a negative number, with nothing written, if vsnprintf fails as well.
int cprintf(const char* format, ...) {
  preemptionPoint();
  char small[256];
  std::va_list args;
  va_start(args, format);
  // Formatting uses up a va_list, and there can be three passes, so the first two work on copies
  // and `args` stays fresh for the last.
  std::va_list copy;
  va_copy(copy, args);
  int length = runtime::formatPlain(small, sizeof small, format, copy);
  va_end(copy);
  if (length >= 0) {
    va_end(args);
    console::current().write({small, static_cast<std::size_t>(length)});
    return length;
  }
  va_copy(copy, args);
  length = std::vsnprintf(small, sizeof small, format, copy);
  va_end(copy);
  if (length < 0) {
    va_end(args);
    return length;
  }
  // vsnprintf returns the full length without the terminating zero, even when it had to cut the
  // text: 255 characters fit in `small`, 256 do not.
  if (static_cast<std::size_t>(length) < sizeof small) {
    console::current().write({small, static_cast<std::size_t>(length)});
  } else {
    // One more byte for the terminating zero, which is not written to the console.
    std::vector<char> large(static_cast<std::size_t>(length) + 1);
    std::vsnprintf(large.data(), large.size(), format, args);
    console::current().write({large.data(), static_cast<std::size_t>(length)});
  }
  va_end(args);
  return length;
}

int kbhit() {
  preemptionPoint();
  return console::current().keyWaiting() ? 1 : 0;
}

int getch() {
  preemptionPoint();
  return console::current().readKey();
}

void delay(std::uint16_t milliseconds) {
  preemptionPoint();
  console::current().delay(milliseconds);
}

}  // namespace platform
