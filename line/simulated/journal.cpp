/*
 * Formats what a far end heard or said and keeps it. record puts an entry in the bounded deque,
 * then writes its description to the file if there is one, then tells the listener.
 */
#include "line/simulated/journal.h"

#include <cstdio>

namespace line {
namespace {

const char* kindName(JournalEntry::Kind kind) {
  switch (kind) {
    case JournalEntry::Kind::Request: return "request";
    case JournalEntry::Kind::Noise: return "noise";
    case JournalEntry::Kind::Reply: return "reply";
    case JournalEntry::Kind::Mismatch: return "mismatch";
    case JournalEntry::Kind::End: return "end";
    case JournalEntry::Kind::Session: return "session";
  }
  return "?";
}

}  // namespace

// A first answered request ending at 1500000000 ns reads 1.500000 request 1 "Y@\n".
std::string describe(const JournalEntry& entry) {
  char head[64];
  std::snprintf(head, sizeof head, "%.6f %s %u \"", static_cast<double>(entry.end) * 1e-9,
                kindName(entry.kind), entry.number);
  std::string text = head;
  // Unsigned, so that bytes from 0x80 up compare as large and print as two hex digits.
  for (unsigned char c : entry.bytes) {
    if (c == '\r') {
      text += "\\r";
    } else if (c == '\n') {
      text += "\\n";
    } else if (c == '\\' || c == '"') {
      text += '\\';
      text += static_cast<char>(c);
    } else if (c < 0x20 || c >= 0x7F) {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02X", c);
      text += hex;
    } else {
      text += static_cast<char>(c);
    }
  }
  text += '"';
  if (entry.kind == JournalEntry::Kind::Request && !entry.answered) text += " unanswered";
  return text;
}

Journal::Journal(const std::string& path, const runtime::Kernel& kernel) {
  if (path.empty()) return;
  file_ = std::make_unique<runtime::LineWriter>(
      path, kernel.simulated() ? runtime::LineWriter::Flush::WhenFull : runtime::LineWriter::Flush::PerLine);
}

void Journal::record(JournalEntry&& entry) {
  // Dropping the oldest before adding keeps the size at kKept or below.
  if (entries_.size() == kKept) entries_.pop_front();
  entries_.push_back(std::move(entry));
  // The entry has been moved from by now, so the file and the listener get the stored one.
  if (file_) file_->write(describe(entries_.back()) + "\n");
  if (listener_) listener_(entries_.back());
}

}  // namespace line
