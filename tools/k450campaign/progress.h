// The campaign's progress: on a terminal one status line, kept up to date
// below whatever else is printed (seeds done of all, failures so far, seeds
// a second, time left); elsewhere nothing until the summary.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>

namespace campaign {

// "120/5000 seeds, 1 failed, 24.0 seeds/s, 3m23s left".
std::string statusLine(std::uint64_t done, std::uint64_t total, std::uint64_t failed, double seconds);

class Progress {
 public:
  // `live`: keep the status line on `out` (a terminal `columns` wide).
  Progress(std::FILE* out, bool live, std::uint64_t total, unsigned columns);
  ~Progress();
  Progress(const Progress&) = delete;
  Progress& operator=(const Progress&) = delete;

  // Counts a seed and prints what it has to say (whole lines, or nothing)
  // above the status line.
  void seedDone(bool failed, const std::string& report);
  // Takes the status line away, for the summary.
  void finish();

 private:
  void draw();  // with mutex_ held
  void tick();

  std::FILE* const out_;
  const bool live_;
  const std::uint64_t total_;
  const unsigned columns_;
  const std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
  std::mutex mutex_;
  std::condition_variable wake_;
  std::uint64_t done_ = 0;
  std::uint64_t failed_ = 0;
  bool finished_ = false;
  std::thread ticker_;
};

}  // namespace campaign
