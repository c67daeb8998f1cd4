// How often the calling thread has slept (its voluntary context switches,
// as the kernel counts them): a wait that should be one sleep, or none, is
// told from a poll that wakes again and again without timing either.
#pragma once

#include <fstream>
#include <string>

namespace tests {

inline long threadSleeps() {
  std::ifstream status("/proc/thread-self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("voluntary_ctxt_switches:", 0) == 0) return std::stol(line.substr(line.find(':') + 1));
  }
  return -1;
}

}  // namespace tests
