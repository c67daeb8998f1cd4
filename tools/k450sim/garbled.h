// What a receiver set to another rate or frame makes of a character sent to
// it: some other bit pattern, the same each time.
#pragma once

#include <cstdint>

namespace tools {

inline std::uint8_t garbled(std::uint8_t value, int dataBits) {
  const auto pattern = static_cast<std::uint8_t>((value * 0x9Du) ^ 0xA5u);
  return static_cast<std::uint8_t>(pattern & ((1u << dataBits) - 1));
}

}  // namespace tools
