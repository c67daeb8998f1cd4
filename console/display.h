// What shows the screen to a person and reads their keys: the terminal.
#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "console/screen.h"

namespace console {

class Display {
 public:
  virtual ~Display() = default;
  // Brings the terminal up to date with `screen`; cheap when nothing changed.
  virtual void draw(const Screen& screen) = 0;
  virtual void ringBell() = 0;
  // Appends the bytes the terminal has sent, without waiting; true if any.
  virtual bool readInput(std::string& bytes) = 0;
  virtual void waitForInput(std::chrono::milliseconds timeout) = 0;
  // Gives the terminal back as it was, the last screen left visible above
  // the cursor. restoreFromSignal does the same with async-signal-safe calls
  // only.
  virtual void restore() = 0;
  virtual void restoreFromSignal() = 0;
};

// The terminal on standard input and output. Throws std::runtime_error when
// it cannot be used.
std::unique_ptr<Display> openTerminal();

}  // namespace console
