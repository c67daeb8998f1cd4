/*
 * Folds a message into lines by splitting it into words and adding them one at a time while
 * counting columns. Columns are counted in bytes.
 */
#include "boot/refusal.h"

#include <vector>

namespace boot {
namespace {

constexpr std::string_view kPrefix = "k450demo: ";
constexpr std::string_view kIndent = "  ";

std::vector<std::string_view> words(std::string_view text) {
  std::vector<std::string_view> found;
  bool quoted = false;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= text.size(); ++i) {
    // Skips the escaped character, so \" inside quotes does not close them.
    if (i < text.size() && text[i] == '\\' && quoted) {
      ++i;
    } else if (i < text.size() && text[i] == '"') {
      quoted = !quoted;
    } else if (i == text.size() || (text[i] == ' ' && !quoted)) {
      if (i > start) found.push_back(text.substr(start, i - start));
      start = i + 1;
    }
  }
  return found;
}

}  // namespace

std::string refusalText(std::string_view why) {
  std::string text(kPrefix);
  std::size_t column = text.size();
  bool first = true;
  for (const std::string_view word : words(why)) {
    // The 1 is the blank before the word: at column 70 a word of 8 still fits, one of 9 moves
    // down.
    if (!first && column + 1 + word.size() > kMessageColumns) {
      text += "\n";
      text += kIndent;
      column = kIndent.size();
    } else if (!first) {
      text += ' ';
      ++column;
    }
    text += word;
    column += word.size();
    first = false;
  }
  return text + "\n";
}

}  // namespace boot
