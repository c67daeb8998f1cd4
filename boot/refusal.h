// How k450demo says why it stops: "k450demo: WHY", folded at blanks so that
// every line fits an 80-column terminal, the lines after the first indented.
#pragma once

#include <string>
#include <string_view>

namespace boot {

inline constexpr std::size_t kMessageColumns = 79;

// A blank inside double quotes (a quoted item) is not a place to fold; a
// word longer than a line (a long path) stays whole on a line of its own.
std::string refusalText(std::string_view why);

}  // namespace boot
