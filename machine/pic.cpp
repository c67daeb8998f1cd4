/*
 * Decodes the port accesses: commands at offset 0, initialisation words and the mask at offset 1.
 * An ICW1 sets initWord_, which steers the data writes after it until it is back at 0 and they
 * load the mask. Whatever then alters irr_, isr_ or imr_ ends in changed(), so that the INT flag
 * and its listener keep up.
 */
#include "machine/pic.h"

#include <bit>

namespace machine {

namespace {
constexpr std::uint8_t kIcw1 = 0x10;
constexpr std::uint8_t kIcw1NeedsIcw4 = 0x01;
constexpr std::uint8_t kIcw1Single = 0x02;
constexpr std::uint8_t kIcw4AutoEoi = 0x02;
constexpr std::uint8_t kOcw3 = 0x08;
constexpr std::uint8_t kOcw3ReadRegister = 0x02;  // with bit 0: 1 ISR, 0 IRR
constexpr std::uint8_t kOcw3Poll = 0x04;
constexpr std::uint8_t kOcw2Eoi = 0x20;
constexpr std::uint8_t kOcw2Specific = 0x40;
}  // namespace

Pic::Pic(std::uint8_t imr) : imr_(imr) {}

std::uint8_t Pic::read(std::uint16_t offset) {
  if (offset == 1) return imr_;
  if (pollNext_) {
    pollNext_ = false;
    const int level = highestRequest();
    if (level < 0) return 0x00;
    // The poll is itself the acknowledge: a request on level 3 goes in service and reads as 0x83.
    acknowledge();
    return static_cast<std::uint8_t>(0x80 | level);
  }
  return readIsr_ ? isr_ : irr_;
}

void Pic::write(std::uint16_t offset, std::uint8_t value) {
  if (offset == 0) {
    writeCommand(value);
  } else {
    writeData(value);
  }
}

void Pic::writeCommand(std::uint8_t value) {
  if ((value & kIcw1) != 0) {
    // Initialisation starts over: mask cleared, nothing latched or in
    // service, IRR selected for reads.
    imr_ = 0;
    irr_ = 0;
    isr_ = 0;
    levels_ = 0;
    readIsr_ = false;
    pollNext_ = false;
    autoEoi_ = false;
    expectIcw3_ = (value & kIcw1Single) == 0;
    expectIcw4_ = (value & kIcw1NeedsIcw4) != 0;
    initWord_ = 2;
    changed();
    return;
  }
  if ((value & 0x18) == kOcw3) {
    // Without the read-register bit the earlier choice stands.
    if ((value & kOcw3ReadRegister) != 0) readIsr_ = (value & 0x01) != 0;
    pollNext_ = (value & kOcw3Poll) != 0;
    return;
  }
  // OCW2. Rotation and priority commands are not used on the PC; the EOI
  // forms among them still end the interrupt.
  if ((value & kOcw2Eoi) == 0) return;
  if ((value & kOcw2Specific) != 0) {
    endOfInterrupt(value & 0x07);
  } else if (isr_ != 0) {
    // With isr_ at 0x18, level 3 ends and level 4 stays in service.
    endOfInterrupt(std::countr_zero(static_cast<unsigned>(isr_)));  // the highest in service
  }
}

void Pic::endOfInterrupt(int level) {
  isr_ &= static_cast<std::uint8_t>(~(1u << level));
  // A request this level held back may now get through.
  changed();
}

void Pic::writeData(std::uint8_t value) {
  switch (initWord_) {
    case 2:
      vectorBase_ = value & 0xF8;
      // ICW1 0x11 leads through 2, 3, 4, 0; 0x13 skips 3.
      initWord_ = expectIcw3_ ? 3 : (expectIcw4_ ? 4 : 0);
      return;
    case 3:
      initWord_ = expectIcw4_ ? 4 : 0;
      return;
    case 4:
      autoEoi_ = (value & kIcw4AutoEoi) != 0;
      initWord_ = 0;
      return;
    default:
      imr_ = value;
      // An edge latched while masked can request once its bit clears.
      changed();
  }
}

void Pic::watch(Wave* wave) {
  wave_ = wave;
  reportPins();
}

}  // namespace machine
