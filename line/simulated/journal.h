// The journal of a simulated far end: a line for each thing it heard or
// said, with when. The instrument and the script end write the same format.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>

#include "runtime/kernel.h"
#include "runtime/line_writer.h"

namespace line {

// One thing a far end heard or said, with when.
struct JournalEntry {
  enum class Kind {
    Request,   // a "Y@" line; of a script, a w block matched
    Noise,     // any other line, or a run of bytes that never ended in LF
    Reply,     // a reply, sent to its last byte; of a script, an r block
    Mismatch,  // a script's w block (`number`: its line) met other bytes, the quote
    End,       // bytes after a script's end (`number`: its last line)
    Session,   // a new peer, a network port's client: `number` counts them from 1, the quote is its address
  };
  Kind kind = Kind::Request;
  runtime::Nanos start = 0;  // first byte's stop bit ended (heard) or its start bit began (said)
  runtime::Nanos end = 0;    // last byte's stop bit ended
  std::string bytes;         // as heard (garbled bytes as they were read) or said
  std::uint32_t number = 0;  // Request: 1, 2, ...; Reply: the request it answers; of a script, its line
  bool answered = false;     // Request: a reply follows (not silent, dropped or quit)
};

// One line for a person: the time, the kind, the bytes with controls escaped.
std::string describe(const JournalEntry& entry);

// The latest entries, a listener told of each, and journal=PATH's file.
class Journal {
 public:
  // What was heard and said, in order of completion: the latest kKept
  // entries, so that a test left running for days does not grow without
  // bound (the file, when there is one, has them all).
  static constexpr std::size_t kKept = 1024;

  // `path` empty: no file. A line at a time on a real host, where a user
  // may follow it; a buffer-full at a time in simulation, where a run
  // writes two a cycle. Throws std::runtime_error when it cannot be made.
  Journal(const std::string& path, const runtime::Kernel& kernel);

  void record(JournalEntry&& entry);
  // Called at the end of a run that ends without destroying the journal's
  // owner, before the file's last lines are written (runtime::LineWriter's
  // finisher); nothing without a file.
  void finishWith(std::function<void()> finish) {
    if (file_) file_->setFinisher(std::move(finish));
  }
  const std::deque<JournalEntry>& entries() const { return entries_; }
  void setListener(std::function<void(const JournalEntry&)> listener) { listener_ = std::move(listener); }

 private:
  std::deque<JournalEntry> entries_;
  std::function<void(const JournalEntry&)> listener_;
  std::unique_ptr<runtime::LineWriter> file_;
};

}  // namespace line
