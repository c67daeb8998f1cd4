#include "machine/bus.h"

#include <stdexcept>

namespace machine {

void Bus::map(std::uint16_t base, std::uint16_t count, IoDevice& device) {
  for (const Range& range : ranges_) {
    if (base < range.base + range.count && range.base < base + count) {
      throw std::logic_error("I/O ranges overlap");
    }
  }
  ranges_.push_back(Range{base, count, &device});
}

const Bus::Range* Bus::find(std::uint16_t address) const {
  for (const Range& range : ranges_) {
    if (address >= range.base && address < range.base + range.count) return &range;
  }
  return nullptr;
}

std::uint8_t Bus::read(std::uint16_t address) {
  const Range* range = find(address);
  if (range == nullptr) return kFloating;
  return range->device->read(static_cast<std::uint16_t>(address - range->base));
}

void Bus::write(std::uint16_t address, std::uint8_t value) {
  const Range* range = find(address);
  if (range != nullptr) range->device->write(static_cast<std::uint16_t>(address - range->base), value);
}

}  // namespace machine
