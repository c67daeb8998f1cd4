/*
 * Gives a device its address range by writing a one-based range number into the per-address table
 * that port reads and writes look up.
 */
#include "machine/bus.h"

#include <algorithm>
#include <stdexcept>

namespace machine {

void Bus::map(std::uint16_t base, std::uint16_t count, IoDevice& device) {
  for (const Range& range : ranges_) {
    if (base < range.base + range.count && range.base < base + count) {
      throw std::logic_error("I/O ranges overlap");
    }
  }
  // A slot is one byte and 0 means undecoded, which leaves numbers 1 to 255.
  if (ranges_.size() >= 0xFF) throw std::logic_error("too many I/O devices");
  ranges_.push_back(Range{base, count, &device});
  const std::uint32_t end = std::min<std::uint32_t>(std::uint32_t{base} + count, 0x10000);
  for (std::uint32_t address = base; address < end; ++address) {
    slots_[address] = static_cast<std::uint8_t>(ranges_.size());
  }
}

}  // namespace machine
