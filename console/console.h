// The console the program's console calls reach: the screen model, the keys
// waiting (from the terminal and the key script), the screen dump, and the
// rule that ends a run waiting for a key that can never come.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "console/display.h"
#include "console/key_script.h"
#include "console/screen.h"
#include "runtime/time.h"

namespace console {

// A lone Escape is told from the start of an escape sequence by this pause.
inline constexpr std::chrono::milliseconds kEscapeDelay{50};
// Without a terminal, a wait for a key this long with nothing left in the
// script ends the run.
inline constexpr runtime::Nanos kIdleTimeout = 60 * runtime::kSecond;

struct Settings {
  std::unique_ptr<Display> display;  // null: headless
  KeyScript script;
  int dumpFd = -1;  // open file for the screen dump, or -1
  // Ends the run when the idle rule applies; must not return.
  std::function<void()> onIdle;
};

class Console {
 public:
  explicit Console(Settings settings);
  Console(const Console&) = delete;
  Console& operator=(const Console&) = delete;

  Screen& screen() { return screen_; }
  bool headless() const { return display_ == nullptr; }

  // Inline, with show(): the test screen makes a dozen of these calls per
  // reading, and without a terminal each is a few stores.
  void clear() {
    screen_.clear();
    show();
  }
  void moveTo(int column, int row) {
    screen_.moveTo(column, row);
    show();
  }
  void clearToEndOfLine() {
    screen_.clearToEndOfLine();
    show();
  }
  void write(std::string_view bytes) {
    screen_.write(bytes);
    show();
  }
  bool keyWaiting();
  std::uint8_t readKey();
  void delay(std::uint16_t milliseconds);
  // When a keyboard poll that finds nothing must look again, if time alone
  // decides: the script's next key; in host mode also the end of a lone
  // Escape's delay and the idle rule's deadline, so that a wait for a key
  // can sleep until then (in simulation the leap's own step bounds it, and
  // a seed's timing stays as it was).
  std::optional<runtime::Nanos> nextInputTime() const;

  // Restores the terminal and writes the screen dump, once, however the run
  // ends; finishFromSignal does it with async-signal-safe calls only.
  void finish();
  void finishFromSignal();

 private:
  struct PollCounts {
    std::uint64_t portAccesses = 0;
    std::uint64_t clockReads = 0;
    bool operator==(const PollCounts&) const = default;
  };

  void show() {
    if (display_ != nullptr) draw();
  }
  void draw();
  void pumpInput();
  std::uint8_t takeKey();
  void noteKeyPoll();
  void waitForKey();
  void writeDump();

  Screen screen_;
  std::unique_ptr<Display> display_;
  KeyScript script_;
  int dumpFd_;
  std::function<void()> onIdle_;
  std::string keys_;          // DOS key bytes waiting
  std::string terminalBytes_;  // terminal input not decoded yet
  std::chrono::steady_clock::time_point lastTerminalByte_;
  std::uint64_t bellsRung_ = 0;
  std::optional<runtime::Nanos> keyWaitStart_;
  PollCounts lastPoll_;
  std::atomic<bool> finished_{false};
};

// The console that the platform's console calls reach.
void install(Console* console);
// Set by install(); read inline, as every console call goes through it.
extern Console* installedConsole;
inline Console& current() { return *installedConsole; }

}  // namespace console
