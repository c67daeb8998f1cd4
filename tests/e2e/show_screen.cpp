// The terminal renderer alone, for tests that look at what a terminal of a
// given size shows: every row of the screen says its number; in the pane,
// `w` writes row 25, `e` empties it, `q` quits.
#include <chrono>
#include <string>

#include "console/display.h"
#include "console/screen.h"

int main() {
  console::Screen screen;
  for (int row = 1; row < console::kRows; ++row) {
    screen.moveTo(1, row);
    screen.write("row " + std::to_string(row));
  }
  screen.moveTo(1, 1);
  const auto display = console::openTerminal();
  display->draw(screen);
  for (std::string keys;; keys.clear()) {
    display->waitForInput(std::chrono::milliseconds(100));
    display->readInput(keys);
    for (const char key : keys) {
      if (key == 'q') {
        display->restore();
        return 0;
      }
      screen.moveTo(1, console::kRows);
      if (key == 'w') screen.write("row 25");
      if (key == 'e') screen.clearToEndOfLine();
      screen.moveTo(1, 1);
    }
    display->draw(screen);
  }
}
