// The 8250-family UART: one model, six variants.
//
//   8250    no scratch register (offset 7 floats), no FIFO
//   16450   scratch register, no FIFO
//   16550   a FIFO that does not work: IIR bits 7-6 read 10 when it is
//           enabled, and the part goes on working one character at a time
//   16550A  16-byte FIFOs, receive trigger 1/4/8/14, character time-out
//   16750   64-byte FIFOs when FCR bit 5 is set (trigger 1/16/32/56); bit 5
//           latches without DLAB and reads back in IIR bit 5, as the clone
//           parts do
//   TL16C750 the datasheet part: FCR bit 5 is taken only in a write with
//           DLAB set and FCR bit 0 set; IIR bits 7-5 read 111 in 64-byte
//           mode. A probe that writes FCR 0x20 with DLAB clear finds a
//           16550A.
//
// Register access, timing and the far end are separate: the register
// handlers change state and end with updateInterrupt(), the only place the
// interrupt output is computed; character timing runs as scheduled events
// with the character time taken from the divisor and LCR; the far end is a
// platform::End. A far end may hand a run of characters over ahead of their
// time: they wait until they end and are taken in at the next register
// access, or by the one event set for when they could raise the interrupt.
#pragma once

#include <algorithm>
#include <cstdint>
#include <deque>
#include <functional>
#include <limits>
#include <memory>
#include <span>

#include "machine/board.h"
#include "machine/bus.h"
#include "machine/irq_line.h"
#include "machine/trace.h"
#include "machine/uart_fifo.h"
#include "machine/wave.h"
#include "platform/serial_line.h"
#include "platform/serial_reg.h"
#include "runtime/kernel.h"
#include "runtime/sim_kernel.h"

namespace machine {

using runtime::Kernel;
using runtime::Nanos;

class Uart final : public IoDevice, public platform::UartSide {
 public:
  static constexpr std::uint16_t kPorts = 8;

  // What the card around the UART reports to the rest of the machine.
  struct Hooks {
    // The line the OUT2-gated interrupt output drives, as one of its cards;
    // null for none. A plain pointer: every change of the output goes there.
    IrqLine* irqLine = nullptr;
    std::function<void(IrqDrive)> irq;  // told of each change of that output too
    // Where the characters on the line, at the end of their stop bits, and
    // the modem lines' changes are recorded, as COM `com`; null for nowhere.
    Trace* trace = nullptr;
    int com = 0;
  };

  // Power-on state, with `powerOnMcr` as the MCR another program left.
  Uart(Kernel& kernel, UartVariant variant, std::uint8_t powerOnMcr, Hooks hooks);
  ~Uart() override;
  Uart(const Uart&) = delete;
  Uart& operator=(const Uart&) = delete;

  // Plugs in the far end of the cable (it learns our outputs and framing);
  // returns the end it replaces.
  std::shared_ptr<platform::End> cable(std::shared_ptr<platform::End> end);
  // Pulls the cable out; returns its end.
  std::shared_ptr<platform::End> uncable();
  // Forgets modem-status changes seen so far, as power-on reset does.
  void clearModemDeltas() {
    msrDeltas_ = 0;
    synced_ = false;
  }

  std::uint8_t read(std::uint16_t offset) override;
  void write(std::uint16_t offset, std::uint8_t value) override;

  void receiveCharacter(const platform::Character& character) override;
  void receiveRun(std::span<const platform::Character> run) override;
  std::size_t arrivalsAhead() override;
  std::size_t withdrawArrivals(Nanos after) override;
  Nanos quietUntil() override;
  void setModemInputs(const platform::ModemInputs& inputs) override;
  // The FIFO as it stands; an end that asks this hands characters over as
  // they end, never ahead.
  bool receiverFull() const override;

  platform::Framing framing() const { return framing_; }

  // Reports to `wave` as COMn from now on (its state at once); null: none.
  void watch(Wave* wave, int com);

  // Receives what has ended by now, in order, with the time-out latched
  // where it fell between them. Every access and event starts with it,
  // and most find nothing to do.
  void settle() {
    const Nanos now = this->now();
    if (now < settleDue_) return;
    settleAt(now);
  }

 private:
  static constexpr Nanos kNever = std::numeric_limits<Nanos>::max();
  static constexpr std::uint8_t kLineErrorBits =
      platform::UART_LSR_OE | platform::UART_LSR_PE | platform::UART_LSR_FE | platform::UART_LSR_BI;

  struct RxEntry {
    std::uint8_t value = 0;
    std::uint8_t errors = 0;  // PE, FE and BI of this character
  };

  // Register handlers, one per register and direction. They stay out of
  // line, so that read() and write() are dispatches that keep next to
  // nothing on the stack.
  [[gnu::noinline]] std::uint8_t readRbr();
  [[gnu::noinline]] std::uint8_t readIir();
  [[gnu::noinline]] std::uint8_t readLsr();
  [[gnu::noinline]] std::uint8_t readMsr();
  [[gnu::noinline]] void writeThr(std::uint8_t value);
  [[gnu::noinline]] void writeIer(std::uint8_t value);
  [[gnu::noinline]] void writeFcr(std::uint8_t value);
  [[gnu::noinline]] void writeLcr(std::uint8_t value);
  [[gnu::noinline]] void writeMcr(std::uint8_t value);
  [[gnu::noinline]] void writeDivisor(bool high, std::uint8_t value);

  // Transmitter.
  void startCharacter(Nanos start);
  void finishCharacter();
  void transmitterEmptied();
  // Receiver.
  void arrive(const platform::Character& character, Nanos end);
  RxEntry received(const platform::Character& character) const;
  void accept(const RxEntry& entry, Nanos end);
  void headChanged();
  void restartTimeout(Nanos from);
  void latchTimeout(Nanos by);
  void settleAt(Nanos now);  // settle()'s work when there is some
  // For a far end's question: what has ended by now goes in, with a
  // time-out latched only as of the last of those, as the characters the
  // end is about to hand over may have come before it.
  void takeArrivals();
  // Where a walk over the characters handed over ahead stands.
  struct ReceiverScan {
    bool data = false;    // data interrupts enabled
    bool status = false;  // line status interrupts enabled
    bool finished = false;  // no later character changes the answer
    Nanos found = kNever;   // the answer, once finished
    Nanos deadline = kNever;
    std::size_t count = 0;  // what the FIFO would hold
    ReceiverScan& finish(Nanos when) {
      finished = true;
      found = when;
      return *this;
    }
    Nanos change() const { return finished ? found : data ? deadline : kNever; }
  };
  Nanos nextReceiverChange() const;
  ReceiverScan startScan() const;
  void scanOne(ReceiverScan& scan, const platform::Character& character) const;
  // One event chases the next change. Unless `exact`, it is moved only to
  // an earlier time: a change that moves later (each RBR read restarts the
  // time-out) is left to the wake already set, which looks again, so that
  // draining the FIFO does not wake the host's machine thread once a read.
  // Inline, as every register access ends here.
  void scheduleReceiverWake(bool exact = false) {
    // Most accesses find nothing on its way in and no time-out running.
    if (incoming_.empty()) {
      if (timeoutDeadline_ == kNever && wakeEvent_ == 0) return;
      // What nextReceiverChange() finds with nothing on its way in.
      const bool data = irqDrive_ == IrqDrive::Low && (ier_ & platform::UART_IER_RDI) != 0;
      moveWake(data ? timeoutDeadline_ : kNever, exact);
      return;
    }
    moveWake(nextReceiverChange(), exact);
  }
  void moveWake(Nanos when, bool exact) {
    if (when == kNever && wakeEvent_ == 0) return;
    if (when != kNever && wakeEvent_ != 0 && (wakeAt_ == when || (!exact && wakeAt_ < when))) return;
    rescheduleWake(when);
  }
  void rescheduleWake(Nanos when);
  void receiverWake();
  // The receiver's state that settle() looks at, kept with settleDue_.
  void setTimeoutDeadline(Nanos deadline) {
    timeoutDeadline_ = deadline;
    settleDue_ = std::min(timeoutDeadline_, incoming_.empty() ? kNever : incoming_.front().end);
  }
  void incomingChanged() { setTimeoutDeadline(timeoutDeadline_); }
  // The receive FIFO's changes, with the count of its entries in error.
  void pushRx(const RxEntry& entry) {
    rx_.push(entry);
    if (entry.errors != 0) ++rxInError_;
  }
  void replaceRxBack(const RxEntry& entry) {
    if (rx_.back().errors != 0) --rxInError_;
    rx_.replaceBack(entry);
    if (entry.errors != 0) ++rxInError_;
  }
  RxEntry popRx() {
    const RxEntry entry = rx_.pop();
    if (entry.errors != 0) --rxInError_;
    return entry;
  }
  void clearRx() {
    rx_.clear();
    rxInError_ = 0;
  }
  // Modem lines.
  platform::ModemOutputs cableOutputs() const;
  std::uint8_t modemLines() const;  // MSR bits 7-4 as the pins (or loopback) give them
  void modemLinesChanged(std::uint8_t before);
  void reportLines();
  void framingMaySettle();
  void recomputeFraming();

  bool fifoPresent() const;  // the part has an FCR
  bool fifoWorking() const { return fifoWorking_; }  // FIFO mode in effect
  std::size_t fifoDepth() const { return fifoDepth_; }
  // Sets what the two above and rxTrigger_ give from FCR's latches.
  void fifoModeChanged();
  // IIR bits 3-0. Inline: every register access asks.
  std::uint8_t pendingInterrupt() const {
    using namespace platform;  // the register names
    if ((ier_ & UART_IER_RLSI) != 0 && (lineErrors_ & kLineErrorBits) != 0) return UART_IIR_RLSI;
    if ((ier_ & UART_IER_RDI) != 0) {
      if (rx_.size() >= rxTrigger_) return UART_IIR_RDI;
      if (timeoutPending_) return UART_IIR_RX_TIMEOUT;
    }
    if ((ier_ & UART_IER_THRI) != 0 && thrEmptyPending_) return UART_IIR_THRI;
    if ((ier_ & UART_IER_MSI) != 0 && msrDeltas_ != 0) return UART_IIR_MSI;
    return UART_IIR_NO_INT;
  }
  // IIR and LSR as read now, without a read's effects. Inline, as the
  // driver's handler and polls read them all the time.
  std::uint8_t iirValue() const { return pendingInterrupt() | iirFifoBits_; }
  std::uint8_t lsrValue() const {
    using namespace platform;  // the register names
    std::uint8_t value = lineErrors_;
    if (!rx_.empty()) value |= UART_LSR_DR;
    if (tx_.empty()) value |= shifting_ ? UART_LSR_THRE : UART_LSR_THRE | UART_LSR_TEMT;
    if (fifoWorking() && rxInError_ != 0) value |= UART_LSR_FIFOE;
    return value;
  }
  // The interrupt output from the registers, and the receiver's wake after
  // them. Inline in every caller, as every register access and event ends
  // here; the output changes far less often.
  [[gnu::always_inline]] void updateInterrupt() {
    IrqDrive drive = IrqDrive::Off;
    if ((mcr_ & platform::UART_MCR_OUT2) != 0) {
      drive = pendingInterrupt() != platform::UART_IIR_NO_INT ? IrqDrive::High : IrqDrive::Low;
    }
    if (drive != irqDrive_) driveIrq(drive);
    scheduleReceiverWake();
    reportPins();
    synced_ = true;
  }
  void driveIrq(IrqDrive drive);
  // For a register access: updateInterrupt(), whose work is already done
  // when the access `changed` nothing it looks at and nothing else has
  // since it ran.
  void updateInterruptIfChanged(bool changed) {
    if (changed || !synced_) {
      updateInterrupt();
    } else {
      reportPins();
    }
  }
  // One branch when no wave is written; the report is out of line, so that
  // the callers keep no pins on their stack.
  void reportPins() {
    if (wave_ != nullptr) [[unlikely]] reportPinsToWave();
  }
  void reportPinsToWave();
  UartPins pins() const;

  // The kernel's time; a simulation's without a virtual call, as every
  // access asks.
  Nanos now() const { return sim_ != nullptr ? sim_->now() : kernel_.now(); }

  Kernel& kernel_;
  const runtime::SimKernel* sim_;  // null in host mode
  const UartVariant variant_;
  Hooks hooks_;
  std::shared_ptr<platform::End> end_;

  std::uint8_t ier_ = 0;
  std::uint8_t lcr_ = 0;
  std::uint8_t mcr_ = 0;
  std::uint8_t scr_ = 0;
  std::uint16_t divisor_ = 12;
  platform::Framing framing_;  // from divisor_ and lcr_
  bool fifoEnabled_ = false;
  bool fifo64_ = false;  // 16750, TL16C750: FCR bit 5 latch
  std::uint8_t trigger_ = 0;  // FCR bits 7-6
  // From the three above (fifoModeChanged()): asked at every access.
  bool fifoWorking_ = false;
  std::size_t fifoDepth_ = 1;
  std::size_t rxTrigger_ = 1;  // what raises the data interrupt: 1 without FIFOs
  std::uint8_t iirFifoBits_ = 0;  // IIR bits 7-5

  UartFifo<std::uint8_t> tx_;
  bool shifting_ = false;  // a character is in the transmit shift register
  std::uint8_t shiftValue_ = 0;
  platform::Framing shiftFraming_;
  Kernel::EventId stopBitEvent_ = 0;
  Nanos stopBitEnd_ = 0;  // when the character in the shift register is out
  // THR-empty interrupt latch: set when the transmitter empties or IER
  // asks for it while empty, cleared by a THR write or an IIR read that
  // reports it.
  bool thrEmptyPending_ = false;

  // Characters handed over ahead of their time, in the order they end: each
  // is received once the machine's time reaches its end, at the first
  // register access or event from then on (settle()).
  std::deque<platform::Character> incoming_;
  UartFifo<RxEntry> rx_;  // changed only through pushRx() and its kin
  std::size_t rxInError_ = 0;  // entries of rx_ with errors, for LSR bit 7
  std::uint8_t lastRbr_ = 0;  // what RBR reads with nothing received
  std::uint8_t lineErrors_ = 0;  // OE, PE, FE, BI until LSR is read
  // Character time-out latch: set after 4 character times with data
  // waiting and no character in or out, cleared by an RBR read.
  bool timeoutPending_ = false;
  // The timer restarts on every character in and every read. The latch is
  // set when the receiver settles; only a time-out or arrival that can
  // change the interrupt output gets an event (the receiver wake).
  // kNever while it does not run. A plain time, not an optional: the
  // receiver looks at it on every access.
  Nanos timeoutDeadline_ = kNever;  // set only through setTimeoutDeadline()
  // The earlier of timeoutDeadline_ and the end of the first character of
  // incoming_: until then settle() has nothing to do.
  Nanos settleDue_ = kNever;
  Nanos timeout_ = 0;  // four character times of framing_
  Kernel::EventId wakeEvent_ = 0;
  Nanos wakeAt_ = 0;  // when wakeEvent_, if any, runs

  platform::ModemInputs inputs_;
  std::uint8_t msrDeltas_ = 0;  // DCTS, DDSR, TERI, DDCD until MSR is read
  platform::ModemOutputs reportedOutputs_;
  platform::ModemInputs reportedInputs_;
  bool framingDirty_ = true;
  IrqDrive irqDrive_ = IrqDrive::Off;
  // Whether updateInterrupt() has run since the last change of what it
  // looks at (then running it again changes nothing). Cleared on the way in
  // of every call and event that may change that state, set by it.
  bool synced_ = false;
  int irqSlot_ = 0;  // ours on hooks_.irqLine
  Wave* wave_ = nullptr;
  int waveCom_ = 0;
};

}  // namespace machine
