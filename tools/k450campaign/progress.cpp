/*
 * Prints a campaign's progress and, on a live terminal, keeps one status line below the reports.
 * Callers and the redraw thread share the counters and the stream under one mutex, so a report and
 * a redraw cannot mix. The thread runs until finish(), which the destructor also calls.
 */
#include "tools/k450campaign/progress.h"

#include <cmath>

namespace campaign {
namespace {

// Rounds before it picks the unit, so 59.6 s becomes 60 and reads 1m00s; 7325 s reads 2h02m, its
// seconds dropped.
std::string duration(double seconds) {
  const auto whole = static_cast<std::uint64_t>(std::llround(seconds));
  char text[48];
  if (whole < 60) {
    std::snprintf(text, sizeof text, "%llu s", static_cast<unsigned long long>(whole));
  } else if (whole < 3600) {
    std::snprintf(text, sizeof text, "%llum%02llus", static_cast<unsigned long long>(whole / 60),
                  static_cast<unsigned long long>(whole % 60));
  } else {
    std::snprintf(text, sizeof text, "%lluh%02llum", static_cast<unsigned long long>(whole / 3600),
                  static_cast<unsigned long long>(whole / 60 % 60));
  }
  return text;
}

}  // namespace

std::string statusLine(std::uint64_t done, std::uint64_t total, std::uint64_t failed, double seconds) {
  char head[96];
  std::snprintf(head, sizeof head, "%llu/%llu seeds, %llu failed", static_cast<unsigned long long>(done),
                static_cast<unsigned long long>(total), static_cast<unsigned long long>(failed));
  std::string line = head;
  // No rate before the first seed is done, and none from an instant.
  if (done == 0 || seconds < 0.05) return line + ", time left unknown";
  // 120 seeds in 5 s make 24.0 a second; the 4880 left of 5000 then take 203.3 s, shown as 3m23s.
  // done must not exceed total, as the difference is unsigned.
  const double rate = static_cast<double>(done) / seconds;
  char tail[48];
  std::snprintf(tail, sizeof tail, ", %.1f seeds/s, ", rate);
  return line + tail + duration(static_cast<double>(total - done) / rate) + " left";
}

Progress::Progress(std::FILE* out, bool live, std::uint64_t total, unsigned columns)
    : out_(out), live_(live), total_(total), columns_(columns) {
  if (!live_) return;
  std::lock_guard lock(mutex_);
  draw();
  ticker_ = std::thread([this] { tick(); });
}

Progress::~Progress() { finish(); }

void Progress::seedDone(bool failed, const std::string& report) {
  std::lock_guard lock(mutex_);
  ++done_;
  if (failed) ++failed_;
  // Clears the status line so the report starts on an empty row. The report must end in a newline,
  // or the redraw would overwrite its last row.
  if (live_ && !finished_ && !report.empty()) std::fputs("\r\033[K", out_);
  std::fputs(report.c_str(), out_);
  if (live_ && !finished_) draw();
  std::fflush(out_);
}

void Progress::finish() {
  {
    std::lock_guard lock(mutex_);
    if (finished_) return;
    finished_ = true;
    if (live_) {
      std::fputs("\r\033[K", out_);
      std::fflush(out_);
    }
  }
  // The mutex is free again here: tick() has to take it to see finished_ and return, so joining
  // with it held would hang.
  wake_.notify_all();
  if (ticker_.joinable()) ticker_.join();
}

void Progress::draw() {
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
  std::string line = "k450campaign: " + statusLine(done_, total_, failed_, seconds);
  // A line that wrapped could not be drawn over with a carriage return.
  if (columns_ > 1 && line.size() >= columns_) line.resize(columns_ - 1);
  std::fprintf(out_, "\r%s\033[K", line.c_str());
  std::fflush(out_);
}

// Redrawn a few times a second, so that the time left moves while seeds
// are slow.
void Progress::tick() {
  // The wait lets go of the mutex while it sleeps and holds it again for draw().
  std::unique_lock lock(mutex_);
  while (!wake_.wait_for(lock, std::chrono::milliseconds(250), [this] { return finished_; })) draw();
}

}  // namespace campaign
