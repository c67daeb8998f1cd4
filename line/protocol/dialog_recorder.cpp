/*
 * Sits between a UART and the far end of its line, passes calls through, and writes what crosses
 * as lines of a dialog script. Bytes gather in one open block until the direction changes, a pause
 * occurs or another kind of line must be written. Arrivals handed over before they end wait in
 * ahead_, and catchUp() writes them when their time has come, so that the script stays in time
 * order. attach() must come before any traffic from the far end, which is passed to uart_.
 */
#include "line/protocol/dialog_recorder.h"

#include <algorithm>
#include <utility>

#include "line/protocol/dialog_script.h"

namespace line {

using platform::Character;
using runtime::Nanos;

namespace {

// umockdev-record's: successive reads or writes closer than this are one.
constexpr Nanos kMergeGap = 10 * runtime::kMillisecond;

// Whole milliseconds, rounded down; 0 when `to` is not later, as the unsigned result could not
// hold a negative.
std::uint64_t milliseconds(Nanos from, Nanos to) {
  return to > from ? static_cast<std::uint64_t>((to - from) / runtime::kMillisecond) : 0;
}

bool sameFraming(const platform::Framing& a, const platform::Framing& b) {
  return a.baud == b.baud && a.dataBits == b.dataBits && a.parity == b.parity && a.stopBits == b.stopBits;
}

}  // namespace

DialogRecorder::DialogRecorder(std::shared_ptr<platform::End> far, runtime::Kernel& kernel,
                               const std::string& path, runtime::LineWriter::Flush policy)
    : far_(std::move(far)), kernel_(kernel), file_(path, policy) {
  // A simulation stopped inside the machine does not destroy its ends. In
  // real time the machine's threads still run when the files are flushed:
  // the end is destroyed then, in order.
  if (kernel_.simulated()) file_.setFinisher([this] { settle(); });
}

DialogRecorder::~DialogRecorder() {
  // Its threads may still call the UART's side until it has gone.
  far_.reset();
  settle();
}

void DialogRecorder::attach(platform::UartSide& uart) {
  uart_ = &uart;
  lastOp_ = lastLine_ = kernel_.now();
  far_->attach(*this);
}

void DialogRecorder::transmitCharacter(const Character& character) {
  // An end of 0 means that the character carries no time, and the present is used.
  const Nanos at = character.end != 0 ? character.end : kernel_.now();
  // Arrivals that ended by then are written first, ahead of this byte.
  catchUp(at);
  this->character('w', character.value, at);
  far_->transmitCharacter(character);
}

void DialogRecorder::setModemOutputs(const platform::ModemOutputs& outputs) { far_->setModemOutputs(outputs); }

void DialogRecorder::framingChanged(const platform::Framing& framing) { far_->framingChanged(framing); }

void DialogRecorder::settle() {
  catchUp(kernel_.now());
  endBlock();
}

void DialogRecorder::receiveCharacter(const Character& character) {
  received(character, kernel_.now());
  uart_->receiveCharacter(character);
}

void DialogRecorder::receiveRun(std::span<const Character> run) {
  const Nanos now = kernel_.now();
  for (const Character& character : run) received(character, now);
  uart_->receiveRun(run);
}

std::size_t DialogRecorder::arrivalsAhead() { return uart_->arrivalsAhead(); }

std::size_t DialogRecorder::withdrawArrivals(Nanos after) {
  // The UART takes back those that end after `after`, which have not
  // reached its pins yet: nor are they written.
  while (!ahead_.empty() && ahead_.back().end > after) ahead_.pop_back();
  return uart_->withdrawArrivals(after);
}

Nanos DialogRecorder::quietUntil() { return uart_->quietUntil(); }

void DialogRecorder::setModemInputs(const platform::ModemInputs& inputs) {
  const Nanos now = kernel_.now();
  catchUp(now);
  // Repeated inputs are not written, though they are still passed on.
  if (!farModem_ || !(*farModem_ == inputs)) {
    farModem_ = inputs;
    file_.write(dialogModemLine(comment(now), inputs));
  }
  uart_->setModemInputs(inputs);
}

bool DialogRecorder::receiverFull() const { return uart_->receiverFull(); }

void DialogRecorder::received(const Character& character, Nanos now) {
  catchUp(now);
  if (character.end > now) {
    ahead_.push_back(character);
  } else {
    fromFar(character, character.end != 0 ? character.end : now);
  }
}

void DialogRecorder::catchUp(Nanos now) {
  while (!ahead_.empty() && ahead_.front().end <= now) {
    fromFar(ahead_.front(), ahead_.front().end);
    ahead_.pop_front();
  }
}

void DialogRecorder::fromFar(const Character& character, Nanos at) {
  // The settings line comes before the first character that uses them. comment() closes the open
  // block, so a block never spans two framings.
  if (!farFraming_ || !sameFraming(*farFraming_, character.framing)) {
    farFraming_ = character.framing;
    file_.write(dialogLineSettingsLine(comment(at), character.framing));
  }
  this->character('r', character.value, at);
}

void DialogRecorder::character(char op, std::uint8_t value, Nanos at) {
  // The gap runs from the latest byte, not the first: bytes at 0, 8 and 16 ms share a block, and
  // one at 26 ms, exactly 10 later, opens another.
  if (open_.op != op || at - open_.last >= kMergeGap) {
    endBlock();
    open_.op = op;
    open_.first = at;
  }
  open_.bytes += static_cast<char>(value);
  open_.last = at;
}

void DialogRecorder::endBlock() {
  if (open_.op == 0) return;
  // An operation's delay counts from the end of the previous operation, whatever other lines lie
  // between. With that end at 100 ms, a modem line at 130 and the next byte at 150, the modem line
  // gets 30 and the operation 50.
  file_.write(dialogOperationLine(open_.op, milliseconds(lastOp_, open_.first), open_.bytes));
  lastOp_ = lastLine_ = std::max(open_.last, lastLine_);
  open_.op = 0;
  open_.bytes.clear();
}

std::uint64_t DialogRecorder::comment(Nanos at) {
  // First, because closing the block moves lastLine_, and because the block has to be in the file
  // before the caller writes its own line.
  endBlock();
  const std::uint64_t ms = milliseconds(lastLine_, at);
  lastLine_ = std::max(at, lastLine_);
  return ms;
}

}  // namespace line
