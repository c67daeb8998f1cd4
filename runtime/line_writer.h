// A text file written in whole lines through one buffer, so that a run
// that writes a line per event does not pay a system call for each. The
// file only ever receives whole lines: a run killed at any point leaves a
// file that ends on one. What is buffered reaches the file when the buffer
// fills, on flush(), when the writer is destroyed, and from a fatal
// signal's handler through flushAllFromSignal().
#pragma once

#include <atomic>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace runtime {

class LineWriter {
 public:
  enum class Flush {
    PerLine,   // each line as it is written: a reader can follow the file
    WhenFull,  // a buffer-full at a time
  };

  enum class Open {
    Truncate,  // the file starts empty
    Append,    // what the file holds stays, the lines go after it
  };

  // Creates `path` if it does not exist. Throws std::runtime_error naming
  // the reason when it cannot.
  LineWriter(const std::string& path, Flush policy, Open open = Open::Truncate);
  ~LineWriter();
  LineWriter(const LineWriter&) = delete;
  LineWriter& operator=(const LineWriter&) = delete;

  // `text` is one or more whole lines, each ended by '\n'.
  void write(std::string_view text);
  void flush();
  // The errno of the first write that failed, 0 while every one has gone
  // out. What a failed write held is lost; later lines are still tried.
  int error() const { return error_; }

  // What the writer's owner still has to write once the run is over, for a
  // run that ends without destroying it (a line heard in part): called by
  // flushAll() before it writes, once. Not from the signal handler.
  void setFinisher(std::function<void()> finisher) { finisher_ = std::move(finisher); }

  // Writes what every open writer holds: for a run that ends without
  // destroying them (a simulation stopped inside the machine).
  static void flushAll();
  // The same, async-signal-safe. A writer
  // interrupted in its own flush keeps its buffer back rather than risk
  // writing it twice.
  static void flushAllFromSignal();

 private:
  static constexpr std::size_t kCapacity = 64 * 1024;

  void writeAll(const char* data, std::size_t length);

  int fd_ = -1;
  Flush policy_;
  int error_ = 0;
  std::unique_ptr<char[]> buffer_;
  // Lines complete in the buffer; a line is counted only once it is whole,
  // so a signal handler never sees a part of one.
  std::atomic<std::size_t> committed_{0};
  std::atomic<bool> flushing_{false};
  std::function<void()> finisher_;
};

}  // namespace runtime
