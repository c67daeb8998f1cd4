// A far end that replays a recorded dialog (line/protocol/dialog_script.h):
// it waits until the program's bytes match the next w block, however they
// are split across writes and within the script's fuzz, then sends each r
// block after it, character by character at the line's rate, and sets its
// modem outputs as the script's #k450 modem lines say, at their times.
//
// Times: an r block's delay runs from the last character of the r or w
// before to the end of its own first character (a program's first read of
// the block), but that character never ends before the line before it, nor
// starts before the block before has been sent; a #k450 line's delay runs
// from the line before (a block's last character). It hears and sends at
// the script's recorded rate and frame, the first it records holding from
// the start (a recorder learns it from the far end's first character); a
// script that records none follows the UART's, as a host line does.
// It sends only while our RTS is on, as the instrument does.
//
// A w block met by other bytes, or bytes after the script's end or a Q,
// leave it silent for good, journaled with the script's line and a short
// quote of what came: the program meets its own reply time-out, as with a
// dead instrument. It runs on the machine's kernel: in host mode every call
// and event comes with the machine lock held.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>

#include "line/protocol/dialog_script.h"
#include "line/simulated/journal.h"
#include "platform/serial_line.h"
#include "runtime/kernel.h"

namespace line {

using platform::Character;
using platform::End;
using platform::Framing;
using platform::ModemOutputs;
using platform::UartSide;

struct ScriptEndOptions {
  std::string path;         // the script
  std::string journalPath;  // empty: the journal stays in memory
};

class ScriptEnd final : public platform::End {
 public:
  // `framing` is used until the script or the UART says otherwise. Throws
  // std::runtime_error when the journal file cannot be created.
  ScriptEnd(DialogScript script, runtime::Kernel& kernel, const std::string& journalPath,
            const platform::Framing& framing = {19200.0, 8, platform::Parity::None, 1.0});
  ~ScriptEnd() override;
  ScriptEnd(const ScriptEnd&) = delete;
  ScriptEnd& operator=(const ScriptEnd&) = delete;

  void attach(platform::UartSide& uart) override;
  void transmitCharacter(const platform::Character& character) override;
  void setModemOutputs(const platform::ModemOutputs& outputs) override;
  void framingChanged(const platform::Framing& framing) override;

  const platform::Framing& framing() const { return framing_; }
  // Heard and said: a request for each w block matched, a reply for each r
  // block sent, a mismatch or an end; each numbered by its script line.
  const std::deque<JournalEntry>& journal() const { return journal_.entries(); }
  void setListener(std::function<void(const JournalEntry&)> listener) {
    journal_.setListener(std::move(listener));
  }
  // Called when the script sets the rate and frame, so that a host line
  // in the UART's place (k450sim's) follows it.
  void setFramingListener(std::function<void(const Framing&)> listener) { framingListener_ = std::move(listener); }
  // Whether all it has to send now has gone: it waits for the program, for
  // nothing at all, or has fallen silent.
  bool caughtUp() const;

 private:
  void advance(runtime::Nanos now);
  bool takeHeard();
  void startBlock(runtime::Nanos now);
  void sendNext(runtime::Nanos earliest);
  void characterSent(runtime::Nanos end);
  void scriptEnded();
  void fallSilent(JournalEntry::Kind kind, int line, std::size_t wanted);
  void quoteMore(std::uint8_t value, runtime::Nanos at);
  void journalQuote();
  bool nextIsRead(std::size_t from) const;
  template <typename Action>
  runtime::Kernel::EventId later(runtime::Nanos when, Action action);

  const DialogScript script_;
  runtime::Kernel& kernel_;
  Journal journal_;
  platform::Framing framing_;
  bool followUart_ = true;  // no #k450 line yet
  platform::UartSide* uart_ = nullptr;
  bool rts_ = false;

  std::size_t cursor_ = 0;    // the entry under way or waited for
  unsigned percent_ = 0;      // fuzz for w blocks
  runtime::Nanos lastOp_ = 0;   // the r or w before came or was sent
  runtime::Nanos lastLine_ = 0; // the line before, of any kind
  runtime::Kernel::EventId waiting_ = 0;  // a #k450 line's time

  // Bytes heard and not yet matched, each with when its stop bit ended.
  struct Heard {
    std::uint8_t value;
    runtime::Nanos at;
  };
  std::deque<Heard> heard_;
  std::size_t matchedBytes_ = 0;  // of the w block under way
  std::size_t misses_ = 0;
  std::string came_;              // its bytes so far
  runtime::Nanos cameSince_ = 0;
  runtime::Nanos cameLast_ = 0;

  // The r block under way: sent_ of its bytes gone.
  bool sending_ = false;
  bool onWire_ = false;  // a character's event is pending
  std::size_t sent_ = 0;
  runtime::Nanos blockStart_ = 0;

  bool silent_ = false;
  // The quote of a mismatch or an end, gathered until it is as long as the
  // block, an LF or a quiet spell ends it.
  bool quoting_ = false;
  JournalEntry quote_;
  std::size_t quoteWanted_ = 0;
  runtime::Kernel::EventId quiet_ = 0;

  std::function<void(const Framing&)> framingListener_;
  std::shared_ptr<ScriptEnd*> self_;
};

}  // namespace line
