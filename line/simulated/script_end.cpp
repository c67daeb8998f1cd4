#include "line/simulated/script_end.h"

#include <algorithm>
#include <utility>

#include "runtime/bounded_input.h"

namespace line {

using Op = DialogEntry::Op;
using platform::Character;
using runtime::Nanos;

namespace {

// The quote of what came instead is at most this long, and ends after
// this long without a byte.
constexpr std::size_t kQuoteMost = 64;
constexpr Nanos kQuiet = 100 * runtime::kMillisecond;

Nanos milliseconds(std::uint64_t ms) { return static_cast<Nanos>(ms) * runtime::kMillisecond; }

std::uint8_t dataMask(const platform::Framing& framing) {
  return static_cast<std::uint8_t>((1u << framing.dataBits) - 1);
}

Journal journalAt(const std::string& path, const runtime::Kernel& kernel) {
  try {
    return Journal(path, kernel);
  } catch (const std::runtime_error& error) {
    throw std::runtime_error("journal=" + runtime::shownName(path) + ": " + error.what());
  }
}

}  // namespace

ScriptEnd::ScriptEnd(DialogScript script, runtime::Kernel& kernel, const std::string& journalPath,
                     const platform::Framing& framing)
    : script_(std::move(script)),
      kernel_(kernel),
      journal_(journalAt(journalPath, kernel)),
      framing_(framing),
      self_(std::make_shared<ScriptEnd*>(this)) {
  // The far end's rate is its own from the start: a recorder can only tell
  // it from the first character the far end sends, and writes it then.
  for (const DialogEntry& entry : script_.entries) {
    if (entry.op != Op::LineSettings) continue;
    framing_ = entry.framing;
    followUart_ = false;
    break;
  }
}

ScriptEnd::~ScriptEnd() {
  *self_ = nullptr;
  // The run ends before the quote's quiet spell: it goes out as it is.
  journalQuote();
}

template <typename Action>
runtime::Kernel::EventId ScriptEnd::later(Nanos when, Action action) {
  return kernel_.schedule(when, [alive = self_, action] {
    if (*alive != nullptr) action();
  });
}

void ScriptEnd::attach(platform::UartSide& uart) {
  uart_ = &uart;
  // Powered and ready, until the script says otherwise.
  uart_->setModemInputs(platform::ModemInputs{true, true, true, false});
  lastOp_ = lastLine_ = kernel_.now();
  advance(lastOp_);
}

void ScriptEnd::framingChanged(const platform::Framing& framing) {
  if (followUart_) framing_ = framing;
}

void ScriptEnd::transmitCharacter(const Character& character) {
  const Nanos at = character.end != 0 ? character.end : kernel_.now();
  std::uint8_t value = character.value & dataMask(framing_);
  if (character.framingError || character.lineBreak || !character.framing.compatibleWith(framing_)) {
    // Misframed: some byte with its top bit set, never what a block holds
    // in plain text.
    value = static_cast<std::uint8_t>(value | (1u << (framing_.dataBits - 1))) & dataMask(framing_);
  }
  if (silent_) {
    if (quoting_) quoteMore(value, at);
    return;
  }
  heard_.push_back(Heard{value, at});
  advance(at);
}

void ScriptEnd::setModemOutputs(const platform::ModemOutputs& outputs) {
  const bool rose = outputs.rts && !rts_;
  rts_ = outputs.rts;
  if (rose && sending_ && !silent_) sendNext(kernel_.now());
}

// Works through the script from the cursor until it has to wait: for the
// program's bytes, a #k450 line's time or an r block on the wire.
void ScriptEnd::advance(Nanos now) {
  while (!silent_ && !sending_ && waiting_ == 0) {
    if (cursor_ == script_.entries.size()) {
      scriptEnded();
      return;
    }
    const DialogEntry& entry = script_.entries[cursor_];
    switch (entry.op) {
      case Op::Fuzz:
        percent_ = entry.percent;
        ++cursor_;
        break;
      case Op::Device:
        ++cursor_;
        break;
      case Op::Quit:
        scriptEnded();
        return;
      case Op::LineSettings:
      case Op::Modem: {
        const Nanos due = lastLine_ + milliseconds(entry.delayMs);
        if (due > now) {
          waiting_ = later(due, [this, due] {
            waiting_ = 0;
            advance(due);
          });
          return;
        }
        if (entry.op == Op::Modem) {
          uart_->setModemInputs(entry.modem);
        } else {
          framing_ = entry.framing;
          followUart_ = false;
          if (framingListener_) framingListener_(framing_);
        }
        lastLine_ = due;
        ++cursor_;
        break;
      }
      case Op::Read:
        startBlock(now);
        break;
      case Op::Write:
        if (!takeHeard()) return;
        break;
    }
  }
}

// Matches what has been heard against the w block at the cursor: true once
// it has all come.
bool ScriptEnd::takeHeard() {
  const DialogEntry& entry = script_.entries[cursor_];
  const std::size_t allowed = entry.data.size() * percent_ / 100;
  while (matchedBytes_ < entry.data.size()) {
    if (heard_.empty()) return false;
    const Heard heard = heard_.front();
    heard_.pop_front();
    if (came_.empty()) cameSince_ = heard.at;
    came_ += static_cast<char>(heard.value);
    cameLast_ = heard.at;
    if (heard.value != static_cast<std::uint8_t>(entry.data[matchedBytes_])) ++misses_;
    ++matchedBytes_;
    if (misses_ > allowed) {
      fallSilent(JournalEntry::Kind::Mismatch, entry.line, entry.data.size());
      return false;
    }
  }
  const Nanos at = came_.empty() ? lastLine_ : std::max(cameLast_, lastLine_);
  journal_.record(JournalEntry{JournalEntry::Kind::Request, came_.empty() ? at : cameSince_, at,
                               std::move(came_), static_cast<std::uint32_t>(entry.line), nextIsRead(cursor_ + 1)});
  came_.clear();
  matchedBytes_ = 0;
  misses_ = 0;
  lastOp_ = lastLine_ = at;
  ++cursor_;
  return true;
}

bool ScriptEnd::nextIsRead(std::size_t from) const {
  for (std::size_t i = from; i < script_.entries.size(); ++i) {
    switch (script_.entries[i].op) {
      case Op::Read: return true;
      case Op::Write:
      case Op::Quit: return false;
      default: break;
    }
  }
  return false;
}

// The r block at the cursor: its first character is to end its delay after
// the operation before.
void ScriptEnd::startBlock(Nanos now) {
  const DialogEntry& entry = script_.entries[cursor_];
  const Nanos due = std::max(lastOp_ + milliseconds(entry.delayMs), lastLine_);
  if (entry.data.empty()) {
    lastOp_ = lastLine_ = due;
    ++cursor_;
    return;
  }
  blockStart_ = std::max({due - framing_.characterTime(), lastOp_, now});
  sending_ = true;
  sent_ = 0;
  sendNext(blockStart_);
}

void ScriptEnd::sendNext(Nanos earliest) {
  if (!rts_ || onWire_) return;
  // In real time an event may run late: the next character starts now, not
  // back to back behind the late one, as the instrument's do.
  if (!kernel_.simulated()) earliest = std::max(earliest, kernel_.now());
  const Nanos end = earliest + framing_.characterTime();
  onWire_ = true;
  later(end, [this, end] { characterSent(end); });
}

void ScriptEnd::characterSent(Nanos end) {
  onWire_ = false;
  if (silent_) return;
  const DialogEntry& entry = script_.entries[cursor_];
  Character character;
  character.value = static_cast<std::uint8_t>(entry.data[sent_]) & dataMask(framing_);
  character.framing = framing_;
  character.end = end;
  uart_->receiveCharacter(character);
  if (++sent_ < entry.data.size()) {
    sendNext(end);
    return;
  }
  sending_ = false;
  journal_.record(JournalEntry{JournalEntry::Kind::Reply, blockStart_, end, entry.data,
                               static_cast<std::uint32_t>(entry.line), true});
  lastOp_ = lastLine_ = end;
  ++cursor_;
  advance(end);
}

// No more to replay: whatever the program sends from now on is journaled
// as coming after the script's last line, or its Q.
void ScriptEnd::scriptEnded() {
  if (heard_.empty()) return;
  const auto& entries = script_.entries;
  const int line = cursor_ < entries.size() ? entries[cursor_].line : entries.empty() ? 0 : entries.back().line;
  cameSince_ = heard_.front().at;
  fallSilent(JournalEntry::Kind::End, line, kQuoteMost);
}

void ScriptEnd::fallSilent(JournalEntry::Kind kind, int line, std::size_t wanted) {
  silent_ = true;
  sending_ = false;
  quoting_ = true;
  quote_ = JournalEntry{kind, cameSince_, cameLast_, {}, static_cast<std::uint32_t>(line), false};
  quoteWanted_ = std::clamp<std::size_t>(wanted, 1, kQuoteMost);
  std::string came = std::move(came_);
  came_.clear();
  for (const char c : came) quoteMore(static_cast<std::uint8_t>(c), cameLast_);
  for (const Heard& heard : heard_) quoteMore(heard.value, heard.at);
  heard_.clear();
}

// One more byte of the quote: it ends at its length, at an LF, or after a
// quiet spell.
void ScriptEnd::quoteMore(std::uint8_t value, Nanos at) {
  if (!quoting_) return;
  quote_.bytes += static_cast<char>(value);
  quote_.end = std::max(quote_.end, at);
  if (quiet_ != 0) kernel_.cancel(quiet_);
  quiet_ = 0;
  if (quote_.bytes.size() >= quoteWanted_ || value == '\n') {
    journalQuote();
    return;
  }
  quiet_ = later(at + kQuiet, [this] {
    quiet_ = 0;
    journalQuote();
  });
}

void ScriptEnd::journalQuote() {
  if (!quoting_) return;
  quoting_ = false;
  if (quiet_ != 0) kernel_.cancel(quiet_);
  quiet_ = 0;
  journal_.record(std::move(quote_));
}

bool ScriptEnd::caughtUp() const { return silent_ || (!sending_ && waiting_ == 0); }

}  // namespace line
