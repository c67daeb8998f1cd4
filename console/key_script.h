// Key scripts: keys pressed at given times or when the screen shows a text.
//
//   at 0.5 ENTER          # 0.5 s after start
//   after 2 ESC           # 2 s after the previous event
//   on 5 "DATA is" ESC    # as soon as screen row 5 contains the text
#pragma once

#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "console/screen.h"
#include "runtime/time.h"

namespace console {

struct ScriptEvent {
  enum class Trigger { At, After, On };
  Trigger trigger = Trigger::At;
  runtime::Nanos time = 0;  // At: since start; After: since the previous event
  int row = 0;              // On
  std::string text;         // On: code page 437 bytes
  std::string keys;         // DOS bytes, pressed in order
};

class ScriptError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A key name (ENTER, F8, 0x1b, a printable character...) in DOS form.
std::optional<std::string> keyByName(std::string_view name);

// Throws ScriptError naming the line and what is wrong with it.
std::vector<ScriptEvent> parseKeyScript(std::string_view text);

// Fires a script's events in turn as their moments come.
class KeyScript {
 public:
  KeyScript() = default;
  explicit KeyScript(std::vector<ScriptEvent> events)
      : events_(std::move(events)), nextTime_(timeOfNext()) {}

  // Appends the keys of every event due by `now` to `keys`. Inline up to
  // the check of the next event's time: the keyboard is polled a few times
  // per reading, and an event is seldom due.
  void pump(runtime::Nanos now, const Screen& screen, std::string& keys) {
    if (nextTime_ && *nextTime_ > now) return;
    if (!exhausted()) pumpDue(now, screen, keys);
  }
  bool exhausted() const { return next_ >= events_.size(); }
  // When the next event fires, if that depends on time alone.
  std::optional<runtime::Nanos> nextTime() const { return nextTime_; }

 private:
  void pumpDue(runtime::Nanos now, const Screen& screen, std::string& keys);
  std::optional<runtime::Nanos> timeOfNext() const;

  std::vector<ScriptEvent> events_;
  std::size_t next_ = 0;
  runtime::Nanos lastFired_ = 0;
  std::optional<runtime::Nanos> nextTime_;  // timeOfNext(), kept as events fire
};

}  // namespace console
