// A device's settings as `stty -F` reports them, the way a user checks
// that a line follows the program.
#pragma once

#include <cstdio>
#include <string>

namespace line {

inline std::string stty(const std::string& path) {
  std::string text;
  if (FILE* pipe = ::popen(("stty -a -F " + path + " 2>&1").c_str(), "r")) {
    char buffer[4096];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) text.append(buffer, n);
    ::pclose(pipe);
  }
  return " " + text + " ";
}

// Whether a setting (cstopb, -parenb) is among those `stty` printed.
inline bool hasSetting(const std::string& text, const std::string& word) {
  for (const char* before : {" ", "\n"}) {
    for (const char* after : {" ", "\n", ";"}) {
      if (text.find(before + word + after) != std::string::npos) return true;
    }
  }
  return false;
}

}  // namespace line
