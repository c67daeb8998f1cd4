// Which of the screen's rows a terminal of a given size shows. A 24-row
// terminal, the default of most emulators and of ssh and tmux sessions,
// shows 24 of the 25: the top ones, or the bottom ones while the last row
// is in use, since that is where a scrolling screen's newest text is.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "console/screen.h"

namespace console {

inline constexpr int kMinimumRows = kRows - 1;

// The first screen row shown, or none when the terminal is too small.
std::optional<int> firstShownRow(const Screen& screen, int width, int height);

// What a terminal too small for the screen shows instead.
std::string tooSmallNotice(int width, int height);

// `text` broken at blanks into lines of at most `width` characters; a word
// longer than that is cut.
std::vector<std::string> wrapToWidth(std::string_view text, int width);

}  // namespace console
