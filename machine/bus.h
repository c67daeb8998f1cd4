// The ISA I/O bus: port reads and writes dispatched by address. Nothing
// drives the data lines at an address no device decodes, so a read there
// floats high (0xFF) and a write is lost.
#pragma once

#include <cstdint>
#include <vector>

namespace machine {

class IoDevice {
 public:
  virtual ~IoDevice() = default;
  // `offset` counts from the first address the device decodes.
  virtual std::uint8_t read(std::uint16_t offset) = 0;
  virtual void write(std::uint16_t offset, std::uint8_t value) = 0;
};

class Bus {
 public:
  static constexpr std::uint8_t kFloating = 0xFF;

  // The device decodes `count` addresses from `base`; ranges must not overlap.
  void map(std::uint16_t base, std::uint16_t count, IoDevice& device);

  // Inline: every port access of the program comes through here.
  std::uint8_t read(std::uint16_t address) {
    const Range* range = find(address);
    if (range == nullptr) return kFloating;
    return range->device->read(static_cast<std::uint16_t>(address - range->base));
  }
  void write(std::uint16_t address, std::uint8_t value) {
    const Range* range = find(address);
    if (range != nullptr) range->device->write(static_cast<std::uint16_t>(address - range->base), value);
  }

 private:
  struct Range {
    std::uint16_t base;
    std::uint16_t count;
    IoDevice* device;
  };
  const Range* find(std::uint16_t address) const {
    const std::uint8_t slot = slots_[address];
    return slot == 0 ? nullptr : &ranges_[slot - 1u];
  }

  std::vector<Range> ranges_;
  // Per address, 1 + the index of the range that decodes it, or 0: every
  // port access looks here.
  std::vector<std::uint8_t> slots_ = std::vector<std::uint8_t>(0x10000, 0);
};

}  // namespace machine
