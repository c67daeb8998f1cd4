#include "line/simulated/instrument.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <span>
#include <utility>

#include "runtime/bounded_input.h"

namespace line {

runtime::Rng instrumentRng(std::uint64_t seed, int com) {
  return runtime::Rng(seed).fork("instrument-com" + std::to_string(com));
}

using platform::ModemInputs;
using platform::Parity;

namespace {

constexpr char kRequest[] = "Y@";
// A line that never ends is journaled in pieces of this size, and what is
// heard of one once the line has been quiet this long: bytes at a wrong
// rate never make a line.
constexpr std::size_t kLongestHeard = 256;
constexpr runtime::Nanos kQuiet = 500 * runtime::kMillisecond;

Parity parityOf(char letter) {
  switch (letter) {
    case 'e': return Parity::Even;
    case 'o': return Parity::Odd;
    case 'm': return Parity::Mark;
    case 's': return Parity::Space;
    default: return Parity::None;
  }
}

std::uint8_t dataMask(const Framing& framing) {
  return static_cast<std::uint8_t>((1u << framing.dataBits) - 1);
}

Journal journalOf(const InstrumentOptions& options, const runtime::Kernel& kernel) {
  try {
    return Journal(options.journalPath, kernel);
  } catch (const std::runtime_error& error) {
    throw InstrumentOptionError("journal=" + runtime::shownName(options.journalPath) + ": " + error.what());
  }
}

}  // namespace

Framing framingOf(const InstrumentOptions& options) {
  Framing framing;
  framing.baud = options.baud;
  framing.dataBits = options.dataBits;
  framing.parity = parityOf(options.parity);
  framing.stopBits = options.stopBits;
  return framing;
}

Instrument::Instrument(const InstrumentOptions& options, runtime::Kernel& kernel,
                       runtime::Rng rng)
    : options_(options),
      kernel_(kernel),
      garbleRng_(rng.fork("garble")),
      source_(options, rng.fork("replies")),
      framing_(framingOf(options)),
      journal_(journalOf(options, kernel)),
      self_(std::make_shared<Instrument*>(this)) {
  // A simulation stopped inside the machine does not destroy it. In host
  // mode the machine thread may be running then: the destructor does it.
  if (kernel.simulated()) journal_.finishWith([this] { journalHeard(); });
}

Instrument::~Instrument() {
  journalHeard();
  *self_ = nullptr;
}

template <typename Action>
runtime::Kernel::EventId Instrument::later(runtime::Nanos when, Action action) {
  return kernel_.schedule(when, [alive = self_, action] {
    if (*alive != nullptr) action();
  });
}

void Instrument::attach(UartSide& uart) {
  uart_ = &uart;
  // Powered and ready: DSR and DCD on, CTS on unless the fault holds it off.
  uart_->setModemInputs(ModemInputs{!options_.ctsOff, true, true, false});
}

void Instrument::transmitCharacter(const Character& character) {
  std::uint8_t value = character.value & dataMask(framing_);
  if (character.framingError || character.lineBreak || !character.framing.compatibleWith(framing_)) {
    // A misframed character reads as some byte with its top bit set: never
    // a line feed, never part of a request.
    value = static_cast<std::uint8_t>(garbleRng_.between(0x80, 0xFF)) & dataMask(framing_);
    value |= static_cast<std::uint8_t>(1u << (framing_.dataBits - 1));
  }
  const runtime::Nanos now = character.end != 0 ? character.end : kernel_.now();
  if (heard_.empty()) heardSince_ = now;
  heardLast_ = now;
  if (value == '\n') {
    lineHeard(now);
    return;
  }
  heard_ += static_cast<char>(value);
  lineEnd_ = ((lineEnd_ << 8) | value) & 0xFFFFFF;
  lineEndSize_ = std::min(lineEndSize_ + 1, 3u);
  if (heard_.size() >= kLongestHeard) {
    journalHeard();
  } else if (!awaitingQuiet_) {
    awaitQuiet();
  }
}

// One event at a time, put off while bytes keep coming: a line of a
// request costs one at most, and most find it heard whole.
void Instrument::awaitQuiet() {
  awaitingQuiet_ = true;
  quietEvent_ = later(heardLast_ + kQuiet, [this] {
    awaitingQuiet_ = false;
    if (heard_.empty()) return;
    if (kernel_.now() < heardLast_ + kQuiet) {
      awaitQuiet();
    } else {
      journalHeard();
    }
  });
}

void Instrument::journalHeard() {
  if (heard_.empty()) return;
  record(JournalEntry{JournalEntry::Kind::Noise, heardSince_, heardLast_, std::move(heard_), 0, false});
  heard_.clear();
}

void Instrument::setModemOutputs(const ModemOutputs& outputs) {
  const bool rose = outputs.rts && !rts_;
  const bool fell = !outputs.rts && rts_;
  rts_ = outputs.rts;
  if (rose) sendFrom(kernel_.now());
  if (fell) holdBack();
}

// Whether the line heard ends in "Y@", or "Y@" and CR. Bytes ahead of the
// command on the same line (noise from a plug being pushed in) do not hide
// it, nor a pause that had them journaled.
bool Instrument::lineIsARequest() const {
  std::uint32_t tail = lineEnd_;
  unsigned size = lineEndSize_;
  if (size > 0 && (tail & 0xFF) == '\r') {
    tail >>= 8;
    --size;
  }
  return size >= 2 && (tail & 0xFFFF) == ((std::uint32_t{kRequest[0]} << 8) | std::uint32_t{kRequest[1]});
}

void Instrument::lineHeard(runtime::Nanos end) {
  std::string line = std::move(heard_);
  heard_.clear();
  line += '\n';
  const bool request = lineIsARequest();
  lineEnd_ = 0;
  lineEndSize_ = 0;
  // On a real host an event with nothing left to do would be a wake-up of
  // its own between requests; in simulation letting it run costs less than
  // taking it back.
  if (awaitingQuiet_ && !kernel_.simulated()) {
    kernel_.cancel(quietEvent_);
    awaitingQuiet_ = false;
  }
  if (!request) {
    record(JournalEntry{JournalEntry::Kind::Noise, heardSince_, end, std::move(line), 0, false});
    return;
  }
  ++requests_;
  const bool answered = willAnswer();
  record(JournalEntry{JournalEntry::Kind::Request, heardSince_, end, std::move(line), requests_,
                      answered});
  if (!answered) return;
  const runtime::Nanos ready = end + static_cast<runtime::Nanos>(options_.turnaroundMs) *
                                         runtime::kMillisecond;
  // The reply is made when it is ready: replies are made in the order of
  // the requests either way, from a stream of their own.
  later(ready, [this, ready, request = requests_] { replyReady(ready, Reply{request, source_.next()}); });
}

bool Instrument::willAnswer() {
  if (options_.silent) return false;
  if (options_.dropEvery != 0 && requests_ % options_.dropEvery == 0) return false;
  if (options_.quitAfter && repliesPromised_ >= *options_.quitAfter) return false;
  ++repliesPromised_;
  return true;
}

void Instrument::replyReady(runtime::Nanos when, Reply reply) {
  outgoing_.push_back(std::move(reply));
  sendFrom(when);
}

// Sends what the UART lets us hand over ahead, at most the rest of the
// reply, back to back from `earliest`; a UART that takes nothing ahead gets
// one character at the end of its stop bit. Each run ends with an event.
void Instrument::sendFrom(runtime::Nanos earliest) {
  if (running_ || !rts_ || outgoing_.empty() || uart_ == nullptr) return;
  if (sent_ == 0) replyStart_ = earliest;
  const std::string& bytes = outgoing_.front().bytes;
  const std::size_t ahead = uart_->arrivalsAhead();
  handedAhead_ = ahead != 0;
  run_ = std::min(std::max<std::size_t>(ahead, 1), bytes.size() - sent_);
  const runtime::Nanos time = framing_.characterTime();
  runEnd_ = earliest;
  if (!handedAhead_) {
    runEnd_ += time;
    uart_->receiveRun({});
  } else {
    // The characters differ only in value and time: the rest stays from the
    // run before.
    if (handing_.size() < run_) handing_.resize(run_, character(sent_, 0));
    const std::uint8_t mask = dataMask(framing_);
    for (std::size_t i = 0; i < run_; ++i) {
      runEnd_ += time;
      handing_[i].value = static_cast<std::uint8_t>(bytes[sent_ + i]) & mask;
      handing_[i].end = runEnd_;
    }
    uart_->receiveRun(std::span<const Character>(handing_).first(run_));
  }
  running_ = true;
  scheduleRunEnd();
}

void Instrument::scheduleRunEnd() {
  runEvent_ = later(runEnd_, [this, end = runEnd_] { runSent(end); });
}

// Our RTS has dropped: a character on the wire finishes, those handed over
// that have not started stay with us until it rises again.
void Instrument::holdBack() {
  if (!running_ || !handedAhead_) return;
  const runtime::Nanos time = framing_.characterTime();
  const std::size_t withdrawn = uart_->withdrawArrivals(kernel_.now() + time);
  if (withdrawn == 0) return;
  kernel_.cancel(runEvent_);
  run_ -= withdrawn;
  runEnd_ -= static_cast<runtime::Nanos>(withdrawn) * time;
  scheduleRunEnd();
}

void Instrument::runSent(runtime::Nanos end) {
  running_ = false;
  if (!handedAhead_) uart_->receiveCharacter(character(sent_, end));
  sent_ += run_;
  Reply& reply = outgoing_.front();
  if (sent_ == reply.bytes.size()) {
    record(JournalEntry{JournalEntry::Kind::Reply, replyStart_, end, std::move(reply.bytes),
                        reply.request, true});
    outgoing_.pop_front();
    sent_ = 0;
    if (options_.busyMs != 0) beBusy(end);
  }
  // In real time an event may run late. The next run then starts now, not
  // back to back behind the late one: a wire never delivers characters
  // closer than their character time, and a burst would overrun the UART's
  // FIFO before its interrupt could be taken.
  sendFrom(kernel_.simulated() ? end : std::max(end, kernel_.now()));
}

Character Instrument::character(std::size_t index, runtime::Nanos end) const {
  Character character;
  character.value = static_cast<std::uint8_t>(outgoing_.front().bytes[index]) & dataMask(framing_);
  character.framing = framing_;
  character.end = end;
  return character;
}

void Instrument::beBusy(runtime::Nanos from) {
  // Measuring the next reading: not ready, so CTS off until it is done.
  if (options_.ctsOff) return;
  uart_->setModemInputs(ModemInputs{false, true, true, false});
  const runtime::Nanos ready = from + static_cast<runtime::Nanos>(options_.busyMs) * runtime::kMillisecond;
  later(ready, [this] { uart_->setModemInputs(ModemInputs{true, true, true, false}); });
}

void Instrument::record(JournalEntry&& entry) { journal_.record(std::move(entry)); }

}  // namespace line
