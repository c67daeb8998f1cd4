// The simulated bench instrument at the far end of a serial line.
//
// It answers each request "Y@\n" with one reply line ended by CR LF after
// its turnaround time, holds our CTS on while it is ready and sends only
// while our RTS is on: a reply pauses between characters when RTS drops and
// goes on when it rises. It has its own baud rate and frame; characters
// that reach it in another framing are garbled, as on a real cable. It runs
// on the machine's kernel: in host mode every call and event comes with the
// machine lock held.
#pragma once

#include <cstdint>
#include <cstdio>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "line/simulated/instrument_options.h"
#include "line/simulated/journal.h"
#include "line/simulated/reply_source.h"
#include "platform/serial_line.h"
#include "runtime/kernel.h"
#include "runtime/rng.h"

namespace line {

using platform::Character;
using platform::End;
using platform::Framing;
using platform::ModemOutputs;
using platform::UartSide;

Framing framingOf(const InstrumentOptions& options);

// The random stream of the instrument cabled to COM `com` by the seed:
// k450demo's built-in one and k450sim (as COM1's) draw from it, so that one
// seed gives both the same readings. Each COM port has its own, so that
// what one instrument draws does not move another's.
runtime::Rng instrumentRng(std::uint64_t seed, int com);

class Instrument final : public End {
 public:
  // Throws InstrumentOptionError when the replies file cannot be read or
  // the journal file cannot be created.
  Instrument(const InstrumentOptions& options, runtime::Kernel& kernel, runtime::Rng rng);
  ~Instrument() override;
  Instrument(const Instrument&) = delete;
  Instrument& operator=(const Instrument&) = delete;

  void attach(UartSide& uart) override;
  void transmitCharacter(const Character& character) override;
  void setModemOutputs(const ModemOutputs& outputs) override;

  const Framing& framing() const { return framing_; }
  // What was heard and said, in order of completion: the latest
  // kJournalKept entries (the journal file, when there is one, has them
  // all). Read it under the machine lock, or once the machine has stopped.
  static constexpr std::size_t kJournalKept = Journal::kKept;
  const std::deque<JournalEntry>& journal() const { return journal_.entries(); }
  // Called with each journal entry as it is made (k450sim prints them).
  void setListener(std::function<void(const JournalEntry&)> listener) {
    journal_.setListener(std::move(listener));
  }

 private:
  struct Reply {
    std::uint32_t request;
    std::string bytes;
  };

  void lineHeard(runtime::Nanos end);
  bool lineIsARequest() const;
  void awaitQuiet();
  void journalHeard();
  bool willAnswer();
  void replyReady(runtime::Nanos when, Reply reply);
  void sendFrom(runtime::Nanos earliest);
  void scheduleRunEnd();
  void holdBack();
  void runSent(runtime::Nanos end);
  Character character(std::size_t index, runtime::Nanos end) const;
  void beBusy(runtime::Nanos from);
  void record(JournalEntry&& entry);
  template <typename Action>
  runtime::Kernel::EventId later(runtime::Nanos when, Action action);

  InstrumentOptions options_;
  runtime::Kernel& kernel_;
  runtime::Rng garbleRng_;
  ReplySource source_;
  Framing framing_;
  UartSide* uart_ = nullptr;
  std::vector<Character> handing_;  // the run being handed over ahead: its first run_
  bool rts_ = false;

  // Heard and not yet journaled: the bytes since the last LF, or since
  // they were journaled as noise when the line went quiet.
  std::string heard_;
  runtime::Nanos heardSince_ = 0;  // the first one's end
  runtime::Nanos heardLast_ = 0;   // the last one's
  bool awaitingQuiet_ = false;     // an event is due to see whether the line has gone quiet
  runtime::Kernel::EventId quietEvent_ = 0;
  // The line's last three bytes, the latest lowest, and how many of them it
  // has had: what tells a request, however the line was journaled.
  std::uint32_t lineEnd_ = 0;
  unsigned lineEndSize_ = 0;
  std::uint32_t requests_ = 0;
  std::uint32_t repliesPromised_ = 0;

  std::deque<Reply> outgoing_;  // ready to send, the first one under way
  std::size_t sent_ = 0;        // bytes of the first one sent
  runtime::Nanos replyStart_ = 0;
  // The run of characters under way: run_ of them from sent_ on, the last
  // ending at runEnd_, handed to the UART ahead or one at its end.
  bool running_ = false;
  bool handedAhead_ = false;
  std::size_t run_ = 0;
  runtime::Nanos runEnd_ = 0;
  runtime::Kernel::EventId runEvent_ = 0;

  // journal=PATH: each entry as describe() gives it.
  Journal journal_;
  // Events hold a copy, cleared when the instrument goes: one that fires
  // after that does nothing.
  std::shared_ptr<Instrument*> self_;
};

}  // namespace line
