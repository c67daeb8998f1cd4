// Fuzzes the key-script parser and then plays what it accepted: a script is
// parsed or refused with a short ScriptError, and its events fire in order.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "console/key_script.h"

namespace {
constexpr std::size_t kLongestMessage = 1024;
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  std::vector<console::ScriptEvent> events;
  try {
    events = console::parseKeyScript(text);
  } catch (const console::ScriptError& error) {
    // A bad line or token is quoted by its start, however long it is.
    if (std::string_view(error.what()).size() > kLongestMessage) std::abort();
    return 0;
  }
  for (const console::ScriptEvent& event : events) {
    if (event.keys.empty() || event.time < 0) std::abort();
    if (event.trigger == console::ScriptEvent::Trigger::On && (event.row < 1 || event.row > 25)) std::abort();
  }
  console::KeyScript script(events);
  console::Screen screen;
  std::string keys;
  // Time alone fires the timed events; a row text never shows on a blank
  // screen, so the script stops at the first "on".
  for (int step = 0; step < 64 && !script.exhausted(); ++step) {
    const auto next = script.nextTime();
    if (!next) break;
    script.pump(*next, screen, keys);
  }
  return 0;
}
