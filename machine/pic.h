// The master 8259A programmable interrupt controller, as the PC wires it:
// edge-triggered inputs, fixed priority (IRQ 0 highest), vector base 8.
//
// Port 0x20 takes ICW1, OCW2 (end of interrupt) and OCW3 (register select,
// poll) and reads IRR or ISR; port 0x21 takes ICW2-4 during initialisation
// and the mask (OCW1) otherwise, and reads the mask.
#pragma once

#include <bit>
#include <cstdint>
#include <functional>

#include "machine/bus.h"
#include "machine/wave.h"

namespace machine {

class Pic final : public IoDevice {
 public:
  static constexpr std::uint16_t kBase = 0x20;
  static constexpr std::uint16_t kPorts = 2;
  static constexpr int kSpuriousLevel = 7;

  // Power-on state as a PC BIOS leaves it, with `imr` as the mask.
  explicit Pic(std::uint8_t imr);

  std::uint8_t read(std::uint16_t offset) override;
  void write(std::uint16_t offset, std::uint8_t value) override;

  // The level on input `irq`. Only a low-to-high transition requests.
  // Inline, as every change of a UART's interrupt output comes here.
  void setLevel(int irq, bool high) {
    const std::uint8_t bit = static_cast<std::uint8_t>(1u << irq);
    const bool wasHigh = (levels_ & bit) != 0;
    if (high == wasHigh) return;
    if (high) {
      levels_ |= bit;
      irr_ |= bit;
      changed();
    } else {
      // A latched edge survives the line falling again.
      levels_ &= static_cast<std::uint8_t>(~bit);
      reportPins();
    }
  }

  // The INT output: an unmasked request of higher priority than anything
  // in service. Asked at every preemption point, where nothing unmasked is
  // latched most of the time.
  bool requesting() const { return highestRequest() >= 0; }
  // requesting() as a flag, kept up to date on every change: one that
  // polls it at every preemption point holds on to it.
  const bool& intOutput() const { return intOutput_; }
  // The CPU's interrupt acknowledge: the vector of the highest request,
  // now in service. With no request left, the IRQ 7 vector and nothing in
  // service, as the real part answers a request that vanished. Inline, as
  // every interrupt delivered comes here.
  int acknowledge() {
    const int level = highestRequest();
    if (level < 0) return vectorBase_ + kSpuriousLevel;
    const std::uint8_t bit = static_cast<std::uint8_t>(1u << level);
    irr_ &= static_cast<std::uint8_t>(~bit);
    if (!autoEoi_) isr_ |= bit;
    changed();
    return vectorBase_ + level;
  }

  // Called after every change that may change requesting().
  void onChange(std::function<void()> notify) { notify_ = std::move(notify); }

  std::uint8_t irr() const { return irr_; }
  std::uint8_t isr() const { return isr_; }

  // Reports to `wave` from now on (its state at once); null: none.
  void watch(Wave* wave);

 private:
  void writeCommand(std::uint8_t value);
  void writeData(std::uint8_t value);
  void endOfInterrupt(int level);
  // -1 when none may reach the CPU: the lowest unmasked request, unless a
  // level in service at or above its priority blocks it. Inline and without
  // a loop, as every change of an IRQ line asks.
  int highestRequest() const {
    const unsigned pending = irr_ & static_cast<std::uint8_t>(~imr_);
    if (pending == 0) return -1;
    const int level = std::countr_zero(pending);
    const unsigned atOrAbove = (2u << level) - 1;
    return (isr_ & atOrAbove) != 0 ? -1 : level;
  }
  void changed() {
    intOutput_ = requesting();
    if (notify_) notify_();
    reportPins();
  }
  void reportPins() {
    if (wave_ != nullptr) [[unlikely]] wave_->pic(levels_, requesting(), imr_, isr_);
  }

  std::uint8_t irr_ = 0;     // edges seen, not yet acknowledged
  std::uint8_t isr_ = 0;     // levels in service until their EOI
  std::uint8_t imr_;         // 1 masks the level
  std::uint8_t levels_ = 0;  // last level on each input, for edge detection
  int vectorBase_ = 8;
  bool autoEoi_ = false;
  bool readIsr_ = false;  // OCW3 selects IRR or ISR for reads of port 0x20
  bool pollNext_ = false;
  int initWord_ = 0;  // the ICW expected next on port 0x21; 0 when initialised
  bool expectIcw3_ = false;
  bool expectIcw4_ = false;
  bool intOutput_ = false;
  std::function<void()> notify_;
  Wave* wave_ = nullptr;
};

}  // namespace machine
