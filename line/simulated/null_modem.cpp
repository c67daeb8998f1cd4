#include "line/simulated/null_modem.h"

#include <algorithm>
#include <array>
#include <deque>

namespace line {

using platform::Character;
using platform::UartSide;

ModemInputs crossWired(const ModemOutputs& outputs) {
  return ModemInputs{.cts = outputs.rts, .dsr = outputs.dtr, .dcd = outputs.dtr, .ri = false};
}

namespace {

// A machine thread that runs a held character's event late catches up by
// handing the next ones over sooner, but by no more than this many character
// times, so that a stall does not become a burst that fills the FIFO at once.
constexpr runtime::Nanos kMaxLag = 4;

struct Cable;

class CableSide final : public End {
 public:
  CableSide(Cable& cable, int index) : cable_(cable), index_(index) {}
  void attach(UartSide& uart) override;
  void transmitCharacter(const Character& character) override;
  void setModemOutputs(const ModemOutputs& outputs) override;

  // A character's stop bit has just ended on this side's RX pin.
  void arrive(const Character& character);

  UartSide* uart = nullptr;
  ModemOutputs outputs;

 private:
  CableSide& peer();
  void scheduleRetry(runtime::Nanos due);
  void retry(runtime::Nanos due);

  Cable& cable_;
  int index_;
  // On a holding cable: characters on their way to this side's UART while
  // its receiver is full, oldest first.
  std::deque<Character> held_;
  // Retries that found the receiver full since a character last went in.
  // Counted rather than timed: a stall of the machine thread, which holds
  // up the interrupt thread as much, counts once, not against the driver.
  int fullRetries_ = 0;
  // The receiver stayed full past the longest hold: characters go in (and
  // overrun) until it is seen with room again.
  bool gaveUp_ = false;
};

struct Cable : std::enable_shared_from_this<Cable> {
  explicit Cable(runtime::Kernel* holdingKernel)
      : kernel(holdingKernel), sides{CableSide(*this, 0), CableSide(*this, 1)} {}
  runtime::Kernel* const kernel;  // null: characters are never held
  std::array<CableSide, 2> sides;
};

CableSide& CableSide::peer() { return cable_.sides[1 - index_]; }

void CableSide::attach(UartSide& side) {
  uart = &side;
  side.setModemInputs(crossWired(peer().outputs));
}

void CableSide::transmitCharacter(const Character& character) { peer().arrive(character); }

void CableSide::setModemOutputs(const ModemOutputs& newOutputs) {
  outputs = newOutputs;
  if (peer().uart != nullptr) peer().uart->setModemInputs(crossWired(outputs));
}

void CableSide::arrive(const Character& character) {
  if (uart == nullptr) return;
  if (cable_.kernel == nullptr) {
    uart->receiveCharacter(character);
    return;
  }
  // A character held back arrives when it is handed over, not when it ended.
  Character held = character;
  held.end = 0;
  if (!held_.empty()) {
    held_.push_back(held);  // behind those already waiting
    return;
  }
  if (!uart->receiverFull()) {
    gaveUp_ = false;
    uart->receiveCharacter(character);
    return;
  }
  if (gaveUp_) {
    uart->receiveCharacter(character);
    return;
  }
  held_.push_back(held);
  fullRetries_ = 0;
  scheduleRetry(cable_.kernel->now() + character.framing.characterTime());
}

void CableSide::scheduleRetry(runtime::Nanos due) {
  // The event may outlive the cable, which is dropped with no lock held and
  // so cannot cancel it: it then finds the cable gone.
  cable_.kernel->schedule(
      due, [cable = cable_.weak_from_this(), index = index_, due] {
        if (auto alive = cable.lock()) alive->sides[static_cast<std::size_t>(index)].retry(due);
      });
}

void CableSide::retry(runtime::Nanos due) {
  const runtime::Nanos now = cable_.kernel->now();
  const runtime::Nanos time = held_.front().framing.characterTime();
  if (uart->receiverFull()) {
    if (++fullRetries_ < kMaxHoldCharacters) {
      scheduleRetry(now + time);
      return;
    }
    // The driver has stopped draining: everything held arrived while the
    // receiver was full, and a real one would have lost it all.
    gaveUp_ = true;
    for (; !held_.empty(); held_.pop_front()) uart->receiveCharacter(held_.front());
    return;
  }
  fullRetries_ = 0;
  gaveUp_ = false;
  uart->receiveCharacter(held_.front());
  held_.pop_front();
  if (!held_.empty()) scheduleRetry(std::max(due + time, now - kMaxLag * time));
}

std::pair<std::shared_ptr<End>, std::shared_ptr<End>> cableEnds(runtime::Kernel* holdingKernel) {
  auto cable = std::make_shared<Cable>(holdingKernel);
  return {std::shared_ptr<End>(cable, &cable->sides[0]),
          std::shared_ptr<End>(cable, &cable->sides[1])};
}

}  // namespace

std::pair<std::shared_ptr<End>, std::shared_ptr<End>> makeNullModem() { return cableEnds(nullptr); }

std::pair<std::shared_ptr<End>, std::shared_ptr<End>> makeHoldingNullModem(
    runtime::Kernel& kernel) {
  return cableEnds(&kernel);
}

}  // namespace line
