/*
 * Fits the screen into a terminal that may be one row short, and breaks message text to a width.
 * firstShownRow turns a size into a starting row, or into nothing when the screen cannot fit.
 */
#include "console/viewport.h"

#include <algorithm>

namespace console {
namespace {

bool lastRowInUse(const Screen& screen) {
  // This test makes a last row that is still all blanks count as in use once row() has reached it.
  if (screen.row() == kRows) return true;
  const std::string bytes = screen.rowBytes(kRows);
  return std::any_of(bytes.begin(), bytes.end(), [](char byte) { return byte != ' '; });
}

}  // namespace

std::optional<int> firstShownRow(const Screen& screen, int width, int height) {
  if (width < kColumns || height < kMinimumRows) return std::nullopt;
  if (height >= kRows) return 1;
  // Only a height of kRows - 1 gets here: of 25 rows, a start at 2 shows 2 to 25, a start at 1
  // shows 1 to 24.
  return lastRowInUse(screen) ? 2 : 1;
}

std::string tooSmallNotice(int width, int height) {
  return "k450demo needs a terminal of at least " + std::to_string(kColumns) + "x" +
         std::to_string(kMinimumRows) + "; this one is " + std::to_string(width) + "x" +
         std::to_string(height) + ".";
}

std::vector<std::string> wrapToWidth(std::string_view text, int width) {
  std::vector<std::string> lines;
  // A limit of 0 would cut nothing off a word, and the cutting loop below would never end.
  if (width < 1) return lines;
  const auto limit = static_cast<std::size_t>(width);
  std::string line;
  std::size_t at = 0;
  while (at < text.size()) {
    if (text[at] == ' ') {
      ++at;
      continue;
    }
    std::size_t end = text.find(' ', at);
    if (end == std::string_view::npos) end = text.size();
    std::string_view word = text.substr(at, end - at);
    at = end;
    if (!line.empty() && line.size() + 1 + word.size() > limit) {
      lines.push_back(line);
      line.clear();
    }
    while (word.size() > limit) {
      if (!line.empty()) {
        lines.push_back(line);
        line.clear();
      }
      // With width 4, "ab cdefgh" gives "ab", "cdef" and "gh"; the rest of a cut word stays in
      // `line`, so a following "i" would make it "gh i".
      lines.emplace_back(word.substr(0, limit));
      word.remove_prefix(limit);
    }
    if (word.empty()) continue;
    if (!line.empty()) line += ' ';
    line += word;
  }
  if (!line.empty()) lines.push_back(line);
  return lines;
}

}  // namespace console
