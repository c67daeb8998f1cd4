#include "machine/uart.h"

#include <algorithm>
#include <utility>

#include "platform/serial_reg.h"

namespace machine {

using namespace platform;  // the register names

namespace {

constexpr std::uint8_t kIerBits = 0x0F;
constexpr std::uint8_t kMcrBits = 0x1F;
constexpr int kTimeoutCharacters = 4;
constexpr double kClock = 115200.0;  // 1.8432 MHz / 16

// What a receiver set to another frame or rate makes of a character: some
// other bit pattern. Deterministic, so that a seed still replays.
std::uint8_t garbled(std::uint8_t value) {
  return static_cast<std::uint8_t>((value * 0x9Du) ^ 0xA5u);
}

}  // namespace

Uart::Uart(Kernel& kernel, UartVariant variant, std::uint8_t powerOnMcr, Hooks hooks)
    : kernel_(kernel),
      sim_(kernel.simulated() ? static_cast<const runtime::SimKernel*>(&kernel) : nullptr),
      variant_(variant),
      hooks_(std::move(hooks)) {
  // The documented reset state: IER, LCR, FCR 0, IIR 01, LSR 60; the MCR is
  // what the description says another program left in it.
  mcr_ = powerOnMcr & kMcrBits;
  if (hooks_.irqLine != nullptr) irqSlot_ = hooks_.irqLine->attach();
  fifoModeChanged();
  recomputeFraming();
  reportedOutputs_ = cableOutputs();
  updateInterrupt();
}

Uart::~Uart() {
  kernel_.cancel(stopBitEvent_);
  kernel_.cancel(wakeEvent_);
}

// The old cable's lines drop as it is pulled; the new end then drives them.
// Characters the old end handed over ahead and that have not ended yet go
// with it.
std::shared_ptr<platform::End> Uart::cable(std::shared_ptr<platform::End> end) {
  synced_ = false;
  settle();
  incoming_.clear();
  incomingChanged();
  std::shared_ptr<platform::End> old = std::exchange(end_, std::move(end));
  setModemInputs(platform::ModemInputs{});
  end_->attach(*this);
  end_->setModemOutputs(cableOutputs());
  // The framing once the driver has settled one: power-on's divisor and LCR
  // are nobody's choice, and a host device keeps its own rate until then.
  if (!framingDirty_) end_->framingChanged(framing());
  return old;
}

std::shared_ptr<platform::End> Uart::uncable() {
  synced_ = false;
  settle();
  incoming_.clear();
  incomingChanged();
  updateInterrupt();
  return std::exchange(end_, nullptr);
}

// ---- Framing ---------------------------------------------------------------

void Uart::recomputeFraming() {
  platform::Framing& f = framing_;
  // A divisor of 0 counts as 65536, as the 16-bit counter wraps.
  f.baud = kClock / (divisor_ == 0 ? 65536.0 : divisor_);
  f.dataBits = 5 + (lcr_ & 0x03);
  f.stopBits = 1.0;
  if ((lcr_ & UART_LCR_STOP) != 0) f.stopBits = f.dataBits == 5 ? 1.5 : 2.0;
  if ((lcr_ & UART_LCR_PARITY) == 0) {
    f.parity = platform::Parity::None;
  } else if ((lcr_ & UART_LCR_SPAR) != 0) {
    f.parity = (lcr_ & UART_LCR_EPAR) != 0 ? platform::Parity::Space : platform::Parity::Mark;
  } else {
    f.parity = (lcr_ & UART_LCR_EPAR) != 0 ? platform::Parity::Even : platform::Parity::Odd;
  }
  timeout_ = kTimeoutCharacters * f.characterTime();
  synced_ = false;  // the receiver's wake depends on both
}

// The far end hears of a new rate or frame only once the driver is done
// programming it: when DLAB goes off, or at the first character.
void Uart::framingMaySettle() {
  if (!framingDirty_ || (lcr_ & UART_LCR_DLAB) != 0) return;
  framingDirty_ = false;
  if (end_) end_->framingChanged(framing());
}

// ---- FIFO mode -------------------------------------------------------------

bool Uart::fifoPresent() const {
  return variant_ == UartVariant::U16550 || variant_ == UartVariant::U16550A ||
         variant_ == UartVariant::U16750 || variant_ == UartVariant::Tl16c750;
}

void Uart::fifoModeChanged() {
  static constexpr std::size_t kLevels16[] = {1, 4, 8, 14};
  static constexpr std::size_t kLevels64[] = {1, 16, 32, 56};
  fifoWorking_ = fifoEnabled_ && variant_ != UartVariant::U16550;
  fifoDepth_ = !fifoWorking_ ? 1 : fifo64_ ? 64 : 16;
  rxTrigger_ = !fifoWorking_ ? 1 : fifo64_ ? kLevels64[trigger_] : kLevels16[trigger_];
  iirFifoBits_ = 0;
  if (fifoEnabled_) {
    iirFifoBits_ = variant_ == UartVariant::U16550 ? UART_IIR_FIFO_ENABLED_16550
                                                   : UART_IIR_FIFO_ENABLED_16550A;
  }
  // The clone shows its latch with the FIFOs off too.
  if (fifo64_ && (fifoEnabled_ || variant_ == UartVariant::U16750)) {
    iirFifoBits_ |= UART_IIR_64BYTE_FIFO;
  }
}

// ---- Bus -------------------------------------------------------------------

std::uint8_t Uart::read(std::uint16_t offset) {
  settle();
  const bool dlab = (lcr_ & UART_LCR_DLAB) != 0;
  switch (offset) {
    case UART_RX:
      return dlab ? static_cast<std::uint8_t>(divisor_ & 0xFF) : readRbr();
    case UART_IER:
      return dlab ? static_cast<std::uint8_t>(divisor_ >> 8) : ier_;
    case UART_IIR:
      return readIir();
    case UART_LCR:
      return lcr_;
    case UART_MCR:
      return mcr_;
    case UART_LSR:
      return readLsr();
    case UART_MSR:
      return readMsr();
    default:  // UART_SCR
      return variant_ == UartVariant::U8250 ? Bus::kFloating : scr_;
  }
}

void Uart::write(std::uint16_t offset, std::uint8_t value) {
  settle();
  const bool dlab = (lcr_ & UART_LCR_DLAB) != 0;
  switch (offset) {
    case UART_TX:
      if (dlab) {
        writeDivisor(false, value);
      } else {
        writeThr(value);
      }
      return;
    case UART_IER:
      if (dlab) {
        writeDivisor(true, value);
      } else {
        writeIer(value);
      }
      return;
    case UART_FCR:
      writeFcr(value);
      return;
    case UART_LCR:
      writeLcr(value);
      return;
    case UART_MCR:
      writeMcr(value);
      return;
    case UART_SCR:
      if (variant_ != UartVariant::U8250) scr_ = value;
      return;
    default:  // LSR and MSR writes have no documented effect
      return;
  }
}

// ---- RBR, THR --------------------------------------------------------------

std::uint8_t Uart::readRbr() {
  if (!rx_.empty()) {
    lastRbr_ = popRx().value;
    headChanged();
  }
  timeoutPending_ = false;
  restartTimeout(now());
  updateInterrupt();
  return lastRbr_;
}

void Uart::writeThr(std::uint8_t value) {
  framingMaySettle();
  const bool wasEmptyPending = thrEmptyPending_;
  thrEmptyPending_ = false;
  if (tx_.size() < fifoDepth()) {
    tx_.push(value);
  } else if (!fifoWorking()) {
    tx_.replaceBack(value);  // a full holding register is overwritten
  }  // a full FIFO drops the byte
  // The write drops THR empty before an idle transmitter takes the byte
  // and raises it again: the interrupt output falls and rises.
  updateInterruptIfChanged(wasEmptyPending);
  const bool starts = !shifting_;
  if (starts) startCharacter(now());
  updateInterruptIfChanged(starts);
}

// ---- IER, IIR, FCR ---------------------------------------------------------

void Uart::writeIer(std::uint8_t value) {
  ier_ = value & kIerBits;
  // Real parts re-assert THR empty whenever it is enabled while the
  // transmitter holds nothing; drivers start transmission this way.
  if ((ier_ & UART_IER_THRI) != 0 && tx_.empty()) thrEmptyPending_ = true;
  updateInterrupt();
}

std::uint8_t Uart::readIir() {
  const std::uint8_t value = iirValue();
  // Only a read that reports THR empty clears it.
  const bool reportsThrEmpty = (value & 0x0F) == UART_IIR_THRI;
  if (reportsThrEmpty) thrEmptyPending_ = false;
  updateInterruptIfChanged(reportsThrEmpty);
  return value;
}

void Uart::writeFcr(std::uint8_t value) {
  if (!fifoPresent()) return;
  const bool enable = (value & UART_FCR_ENABLE_FIFO) != 0;
  bool wide = fifo64_;
  if (variant_ == UartVariant::U16750) {
    wide = (value & UART_FCR7_64BYTE) != 0;
  } else if (variant_ == UartVariant::Tl16c750 && enable && (lcr_ & UART_LCR_DLAB) != 0) {
    wide = (value & UART_FCR7_64BYTE) != 0;
  }
  const bool depthChanged = wide != fifo64_;
  if (depthChanged) {
    fifo64_ = wide;
    fifoModeChanged();
  }
  if (enable != fifoEnabled_ || (enable && depthChanged)) {
    // Switching the FIFOs on or off, or between 16 and 64 bytes, empties both.
    fifoEnabled_ = enable;
    fifoModeChanged();
    clearRx();
    tx_.clear();
    thrEmptyPending_ = true;
    timeoutPending_ = false;
    headChanged();
    restartTimeout(now());
  }
  if (enable) {
    const auto trigger = static_cast<std::uint8_t>((value & UART_FCR_TRIGGER_MASK) >> 6);
    if (trigger != trigger_) {
      trigger_ = trigger;
      fifoModeChanged();
    }
    if ((value & UART_FCR_CLEAR_RCVR) != 0) {
      clearRx();
      timeoutPending_ = false;
      headChanged();
      restartTimeout(now());
    }
    if ((value & UART_FCR_CLEAR_XMIT) != 0 && !tx_.empty()) {
      tx_.clear();
      transmitterEmptied();
    }
  }
  updateInterrupt();
}

// ---- LCR, divisor ----------------------------------------------------------

void Uart::writeLcr(std::uint8_t value) {
  if ((value & ~UART_LCR_DLAB) != (lcr_ & ~UART_LCR_DLAB)) framingDirty_ = true;
  lcr_ = value;
  recomputeFraming();
  framingMaySettle();
  reportPins();
}

void Uart::writeDivisor(bool high, std::uint8_t value) {
  const std::uint16_t before = divisor_;
  if (high) {
    divisor_ = static_cast<std::uint16_t>((divisor_ & 0x00FF) | (value << 8));
  } else {
    divisor_ = static_cast<std::uint16_t>((divisor_ & 0xFF00) | value);
  }
  if (divisor_ == before) return;
  framingDirty_ = true;
  recomputeFraming();
  reportPins();
}

// ---- LSR -------------------------------------------------------------------

std::uint8_t Uart::readLsr() {
  const std::uint8_t value = lsrValue();
  const bool hadErrors = lineErrors_ != 0;
  lineErrors_ = 0;
  updateInterruptIfChanged(hadErrors);
  return value;
}

// ---- Transmitter -----------------------------------------------------------

// The holding register (or the FIFO's oldest byte) moves to the shift
// register; its stop bit ends one character time later. A character that
// follows another starts when the previous stop bit ended, not when the
// event that ended it ran, so that a late event does not slow the wire.
void Uart::startCharacter(Nanos start) {
  shiftValue_ = tx_.pop();
  shiftFraming_ = framing_;
  shifting_ = true;
  stopBitEnd_ = start + shiftFraming_.characterTime();
  stopBitEvent_ = kernel_.schedule(stopBitEnd_, [this] { finishCharacter(); });
  // In loopback the TX pin stays marking.
  if (wave_ != nullptr && (mcr_ & UART_MCR_LOOP) == 0) [[unlikely]] {
    wave_->transmitStarted(waveCom_, start, shiftValue_, shiftFraming_);
  }
  if (tx_.empty()) transmitterEmptied();
}

void Uart::transmitterEmptied() { thrEmptyPending_ = true; }

void Uart::finishCharacter() {
  synced_ = false;
  settle();
  stopBitEvent_ = 0;
  shifting_ = false;
  platform::Character sent;
  sent.value = shiftValue_;
  sent.framing = shiftFraming_;
  sent.end = stopBitEnd_;
  if (!tx_.empty()) startCharacter(stopBitEnd_);
  if ((mcr_ & UART_MCR_LOOP) != 0) {
    // The shift register feeds the receiver inside the chip; the TX pin
    // stays marking.
    accept(received(sent), sent.end);
  } else {
    if (hooks_.trace != nullptr) hooks_.trace->character(sent.end, hooks_.com, true, sent.value);
    if (end_) end_->transmitCharacter(sent);
  }
  updateInterrupt();
}

// ---- Receiver --------------------------------------------------------------

void Uart::receiveCharacter(const platform::Character& character) {
  synced_ = false;
  const Nanos now = this->now();
  if (character.end <= now) {
    const Nanos end = character.end != 0 ? character.end : now;
    // One that ended a while ago (a far end that read its host in a run)
    // restarts a time-out that had not run out by then.
    settleAt(end);
    arrive(character, end);
    settle();
    if (wave_ != nullptr) [[unlikely]] wave_->uartReceived(waveCom_, pins(), end);
    updateInterrupt();
    // In host mode the far end hands characters over on the machine
    // thread, where moving the wake later costs nothing and spares that
    // thread a wake-up at a time-out this character has put off.
    if (sim_ == nullptr) {
      scheduleReceiverWake(true);
      synced_ = false;
    }
    return;
  }
  settle();
  // Nothing has arrived yet. The far end hands its run over from the
  // machine thread, where moving the wake costs nothing: it goes to exactly
  // where the run now needs it, not to a time-out that the next character
  // of the run will put off.
  incoming_.push_back(character);
  incomingChanged();
  scheduleReceiverWake(true);
  synced_ = false;
}

// As receiveCharacter() for each in turn, with one walk over what waits:
// nothing else changes between them, as no time passes and no register is
// touched. The wake goes where those calls would leave it, rescheduled
// only if one of them would have moved it: the events due at its time
// still run in the same order.
void Uart::receiveRun(std::span<const platform::Character> run) {
  if (run.empty()) return;
  synced_ = false;
  settle();
  const Nanos now = this->now();
  ReceiverScan scan;
  bool scanning = false;
  Nanos wake = wakeEvent_ != 0 ? wakeAt_ : kNever;
  bool moved = false;
  const auto placeWake = [&] {
    if (!moved) return;
    moved = false;
    kernel_.cancel(wakeEvent_);
    wakeEvent_ = 0;
    if (wake == kNever) return;
    wakeAt_ = wake;
    wakeEvent_ = kernel_.schedule(wakeAt_, [this] { receiverWake(); });
  };
  for (const platform::Character& character : run) {
    if (character.end <= now) {
      incomingChanged();
      placeWake();
      receiveCharacter(character);
      wake = wakeEvent_ != 0 ? wakeAt_ : kNever;
      scanning = false;  // it may have changed what the walk depends on
      continue;
    }
    if (!scanning) {
      scan = startScan();
      for (const platform::Character& waiting : incoming_) scanOne(scan, waiting);
      scanning = true;
    }
    incoming_.push_back(character);
    scanOne(scan, character);
    // As moveWake(when, true) would.
    const Nanos when = scan.change();
    if (when != wake) {
      wake = when;
      moved = true;
    }
  }
  incomingChanged();  // after the walk: nothing in it settles
  placeWake();
  synced_ = false;
}

// Up to the first character that could raise the interrupt output, or the
// first that would overrun what the FIFO and the characters already handed
// over leave room for. The errors of characters not yet seen are unknown, so
// with line status interrupts on an empty receiver takes them one at a time.
// While the output is up the driver's handler is due; in host mode it runs
// on a thread that may be late, and characters handed over ahead would
// arrive on time regardless and overrun. One at a time as each ends, they
// keep to the machine thread's pace, as a late host's wire does.
void Uart::takeArrivals() {
  const Nanos now = this->now();
  Nanos upTo = -1;
  for (const platform::Character& character : incoming_) {
    if (character.end > now) break;
    upTo = character.end;
  }
  if (upTo >= 0) settleAt(upTo);
}

std::size_t Uart::arrivalsAhead() {
  takeArrivals();
  if (irqDrive_ == IrqDrive::High) return 0;
  const std::size_t depth = fifoDepth();
  const std::size_t count = rx_.size() + incoming_.size();
  std::size_t ahead = count < depth ? depth - count + 1 : 1;
  if (irqDrive_ == IrqDrive::Low) {
    const std::size_t needed = rxTrigger_;
    if ((ier_ & UART_IER_RDI) != 0) ahead = std::min(ahead, count < needed ? needed - count : 1);
    if ((ier_ & UART_IER_RLSI) != 0 && count == 0) ahead = 1;
  }
  return ahead;
}

std::size_t Uart::withdrawArrivals(Nanos after) {
  synced_ = false;
  settle();
  std::size_t withdrawn = 0;
  for (; !incoming_.empty() && incoming_.back().end > after; incoming_.pop_back()) ++withdrawn;
  incomingChanged();
  updateInterrupt();
  return withdrawn;
}

// Data below the trigger level with the time-out running: the next
// interrupt is the time-out, or the trigger level reached at the wire rate.
// Nothing else is computable ahead (an empty FIFO's first character, an
// interrupt already up, a program that polls with receive interrupts off).
Nanos Uart::quietUntil() {
  takeArrivals();
  if (irqDrive_ != IrqDrive::Low || (ier_ & UART_IER_RDI) == 0 || !fifoWorking() ||
      (mcr_ & UART_MCR_LOOP) != 0 || !incoming_.empty() || timeoutDeadline_ == kNever) {
    return 0;
  }
  if (rx_.size() >= rxTrigger_) return 0;
  // The first of the characters still missing may end at once.
  const Nanos trigger = now() + static_cast<Nanos>(rxTrigger_ - rx_.size() - 1) *
                                            (timeout_ / kTimeoutCharacters);
  return std::min(timeoutDeadline_, trigger);
}

bool Uart::receiverFull() const {
  return (mcr_ & UART_MCR_LOOP) == 0 && rx_.size() >= fifoDepth();
}

void Uart::settleAt(Nanos now) {
  synced_ = false;
  const bool latched = timeoutPending_;
  const bool arrived = !incoming_.empty() && incoming_.front().end <= now;
  while (!incoming_.empty() && incoming_.front().end <= now) {
    // Taken in place: what it reaches (the trace, the wave) leaves the
    // characters handed over alone.
    const platform::Character& character = incoming_.front();
    latchTimeout(character.end);
    arrive(character, character.end);
    // The FIFO fills as each character ends, not when the receiver settles.
    if (wave_ != nullptr) [[unlikely]] wave_->uartReceived(waveCom_, pins(), character.end);
    incoming_.pop_front();
  }
  incomingChanged();  // once: nothing in the walk settles
  latchTimeout(now);
  if (arrived || latched != timeoutPending_) updateInterrupt();
}

void Uart::arrive(const platform::Character& character, Nanos end) {
  if (hooks_.trace != nullptr) hooks_.trace->character(end, hooks_.com, false, character.value);
  if (wave_ != nullptr) [[unlikely]] wave_->received(waveCom_, end, character);
  if ((mcr_ & UART_MCR_LOOP) != 0) return;  // the RX pin is cut off in loopback
  accept(received(character), end);
}

Uart::RxEntry Uart::received(const platform::Character& character) const {
  const platform::Framing& ours = framing_;
  RxEntry entry;
  const std::uint8_t mask = static_cast<std::uint8_t>((1u << ours.dataBits) - 1);
  if (character.lineBreak) {
    entry.value = 0;
    entry.errors = UART_LSR_BI;
  } else if (character.framingError || !character.framing.compatibleWith(ours)) {
    entry.value = garbled(character.value) & mask;
    entry.errors = UART_LSR_FE;
  } else {
    entry.value = character.value & mask;
  }
  return entry;
}

void Uart::accept(const RxEntry& entry, Nanos end) {
  const bool wasEmpty = rx_.empty();
  if (rx_.size() < fifoDepth()) {
    pushRx(entry);
  } else {
    lineErrors_ |= UART_LSR_OE;
    // A 16450's buffer register takes the new character; a FIFO keeps
    // what it holds and loses the one in the shift register.
    if (!fifoWorking()) {
      replaceRxBack(entry);
      lineErrors_ |= entry.errors;
    }
  }
  if (wasEmpty) headChanged();
  restartTimeout(end);
}

// A character's parity, framing and break errors show in LSR once it is the
// next to be read.
void Uart::headChanged() {
  if (!rx_.empty()) lineErrors_ |= rx_.front().errors;
}

void Uart::restartTimeout(Nanos from) {
  setTimeoutDeadline(!fifoWorking() || rx_.empty() ? kNever : from + timeout_);
}

void Uart::latchTimeout(Nanos by) {
  if (timeoutDeadline_ > by) return;
  setTimeoutDeadline(kNever);
  timeoutPending_ = true;
}

// When, with no register access meanwhile, a time-out or a character handed
// over ahead would raise the interrupt output; nothing else the receiver does
// unasked can be seen before the next access. kNever for none.
Nanos Uart::nextReceiverChange() const {
  ReceiverScan scan = startScan();
  for (const platform::Character& character : incoming_) {
    if (scan.finished) break;
    scanOne(scan, character);
  }
  return scan.change();
}

// The walk over the characters handed over ahead, from the oldest: a run
// handed over at once extends it a character at a time instead of walking
// again from the start for each.
Uart::ReceiverScan Uart::startScan() const {
  ReceiverScan scan;
  // Off (OUT2 clear) or already up: nothing to raise.
  if (irqDrive_ != IrqDrive::Low) return scan.finish(kNever);
  scan.data = (ier_ & UART_IER_RDI) != 0;
  scan.status = (ier_ & UART_IER_RLSI) != 0;
  if (!scan.data && !scan.status) return scan.finish(kNever);
  scan.deadline = timeoutDeadline_;
  scan.count = rx_.size();
  // In loopback the RX pin is cut off: nothing handed over counts.
  if ((mcr_ & UART_MCR_LOOP) != 0) return scan.finish(scan.change());
  return scan;
}

void Uart::scanOne(ReceiverScan& scan, const platform::Character& character) const {
  if (scan.finished) return;
  if (scan.data && scan.deadline <= character.end) {
    scan.finish(scan.deadline);
    return;
  }
  if (scan.count < fifoDepth()) {
    if (scan.status && scan.count == 0 && received(character).errors != 0) {
      scan.finish(character.end);
      return;
    }
    ++scan.count;
  } else if (scan.status) {
    scan.finish(character.end);  // an overrun
    return;
  }
  const std::size_t needed = rxTrigger_;
  if (scan.data && scan.count >= needed) {
    scan.finish(character.end);
    return;
  }
  if (fifoWorking()) scan.deadline = character.end + timeout_;
}

void Uart::rescheduleWake(Nanos when) {
  kernel_.cancel(wakeEvent_);
  wakeEvent_ = 0;
  if (when == kNever) return;
  wakeAt_ = when;
  wakeEvent_ = kernel_.schedule(wakeAt_, [this] { receiverWake(); });
}

void Uart::receiverWake() {
  synced_ = false;
  wakeEvent_ = 0;
  settle();
  updateInterrupt();
}

// ---- MCR, MSR --------------------------------------------------------------

platform::ModemOutputs Uart::cableOutputs() const {
  // In loopback the output pins are driven inactive.
  if ((mcr_ & UART_MCR_LOOP) != 0) return platform::ModemOutputs{};
  return platform::ModemOutputs{.dtr = (mcr_ & UART_MCR_DTR) != 0, .rts = (mcr_ & UART_MCR_RTS) != 0};
}

std::uint8_t Uart::modemLines() const {
  if ((mcr_ & UART_MCR_LOOP) != 0) {
    std::uint8_t lines = 0;
    if ((mcr_ & UART_MCR_RTS) != 0) lines |= UART_MSR_CTS;
    if ((mcr_ & UART_MCR_DTR) != 0) lines |= UART_MSR_DSR;
    if ((mcr_ & UART_MCR_OUT1) != 0) lines |= UART_MSR_RI;
    if ((mcr_ & UART_MCR_OUT2) != 0) lines |= UART_MSR_DCD;
    return lines;
  }
  std::uint8_t lines = 0;
  if (inputs_.cts) lines |= UART_MSR_CTS;
  if (inputs_.dsr) lines |= UART_MSR_DSR;
  if (inputs_.ri) lines |= UART_MSR_RI;
  if (inputs_.dcd) lines |= UART_MSR_DCD;
  return lines;
}

void Uart::modemLinesChanged(std::uint8_t before) {
  const std::uint8_t after = modemLines();
  const std::uint8_t changed = before ^ after;
  if ((changed & UART_MSR_CTS) != 0) msrDeltas_ |= UART_MSR_DCTS;
  if ((changed & UART_MSR_DSR) != 0) msrDeltas_ |= UART_MSR_DDSR;
  if ((changed & UART_MSR_DCD) != 0) msrDeltas_ |= UART_MSR_DDCD;
  // Ring's trailing edge only.
  if ((before & UART_MSR_RI) != 0 && (after & UART_MSR_RI) == 0) msrDeltas_ |= UART_MSR_TERI;
}

void Uart::reportLines() {
  const platform::ModemOutputs outputs = cableOutputs();
  if (outputs == reportedOutputs_ && inputs_ == reportedInputs_) return;
  reportedOutputs_ = outputs;
  reportedInputs_ = inputs_;
  if (hooks_.trace != nullptr) hooks_.trace->lines(now(), hooks_.com, outputs, inputs_);
}

void Uart::writeMcr(std::uint8_t value) {
  // Drivers write back what they read: nothing on the pins or the cable
  // changes then, and what was last reported stands.
  if ((value & kMcrBits) == mcr_) {
    updateInterruptIfChanged(false);
    return;
  }
  const std::uint8_t before = modemLines();
  const platform::ModemOutputs outputsBefore = cableOutputs();
  mcr_ = value & kMcrBits;
  const platform::ModemOutputs outputs = cableOutputs();
  modemLinesChanged(before);
  reportLines();
  if (outputs != outputsBefore && end_) end_->setModemOutputs(outputs);
  updateInterrupt();
}

void Uart::setModemInputs(const platform::ModemInputs& inputs) {
  synced_ = false;
  settle();
  const std::uint8_t before = modemLines();
  inputs_ = inputs;
  modemLinesChanged(before);
  reportLines();
  updateInterrupt();
}

std::uint8_t Uart::readMsr() {
  const std::uint8_t value = msrDeltas_ | modemLines();
  const bool hadDeltas = msrDeltas_ != 0;
  msrDeltas_ = 0;
  updateInterruptIfChanged(hadDeltas);
  return value;
}

// ---- Interrupt output ------------------------------------------------------

// INTR is a level: high while an enabled source is pending. On the PC card
// OUT2 gates it onto the IRQ line, and the register bit still gates it in
// loopback.
void Uart::driveIrq(IrqDrive drive) {
  irqDrive_ = drive;
  if (hooks_.irqLine != nullptr) hooks_.irqLine->drive(irqSlot_, drive);
  if (hooks_.irq) hooks_.irq(drive);
}

// ---- Wave ------------------------------------------------------------------

void Uart::watch(Wave* wave, int com) {
  wave_ = wave;
  waveCom_ = com;
  reportPins();
}

void Uart::reportPinsToWave() { wave_->uart(waveCom_, pins()); }

// The registers as reads would return them now, without a read's effects.
UartPins Uart::pins() const {
  UartPins p;
  p.ier = ier_;
  p.iir = iirValue();
  p.lcr = lcr_;
  p.mcr = mcr_;
  p.lsr = lsrValue();
  p.rxFill = static_cast<std::uint8_t>(rx_.size());
  p.txFill = static_cast<std::uint8_t>(tx_.size());
  p.divisor = divisor_;
  const platform::ModemOutputs outputs = cableOutputs();
  p.rts = outputs.rts;
  p.dtr = outputs.dtr;
  p.cts = inputs_.cts;
  p.dsr = inputs_.dsr;
  p.dcd = inputs_.dcd;
  p.ri = inputs_.ri;
  p.out1 = (mcr_ & UART_MCR_OUT1) != 0;
  p.out2 = (mcr_ & UART_MCR_OUT2) != 0;
  p.intrpt = (p.iir & 0x0F) != UART_IIR_NO_INT;
  return p;
}

}  // namespace machine
