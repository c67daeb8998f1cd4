// A parametrised case's name made from the text it tests: gtest takes only
// letters, digits and underscores, and ctest shows the name, so the
// punctuation that tells cases apart ("-2", "2.5", "  3") is spelt out.
#pragma once

#include <cctype>
#include <string>
#include <string_view>

namespace tests {

inline std::string caseName(std::string_view text) {
  if (text.empty()) return "empty";
  std::string name;
  const auto separate = [&name] {
    if (!name.empty() && name.back() != '_') name += '_';
  };
  for (const char c : text) {
    if (std::isalnum(static_cast<unsigned char>(c))) {
      name += c;
      continue;
    }
    separate();
    switch (c) {
      case '-': name += "minus_"; break;
      case '+': name += "plus_"; break;
      case '.': name += "point_"; break;
      case ' ': name += "blank_"; break;
      default: break;
    }
  }
  while (name.size() > 1 && name.back() == '_') name.pop_back();
  return name;
}

}  // namespace tests
