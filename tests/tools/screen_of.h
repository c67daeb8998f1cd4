// A screen dump (25 lines) with the given rows, counted from 1, for the
// campaign's tests.
#pragma once

#include <array>
#include <string>
#include <utility>
#include <vector>

namespace campaign {

inline std::string screenOf(const std::vector<std::pair<int, std::string>>& rows) {
  std::array<std::string, 25> lines;
  for (const auto& [row, text] : rows) lines[static_cast<std::size_t>(row - 1)] = text;
  std::string dump;
  for (const std::string& line : lines) dump += line + "\n";
  return dump;
}

}  // namespace campaign
