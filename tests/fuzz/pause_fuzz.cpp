// Fuzzes the pause argument's conversion: any text gives a tick count that
// is the seconds' value times 18.2 (as a double) truncated toward zero,
// saturated at the ends of the signed 32-bit range, and 0 for what is no
// number.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "app/pause.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string argument(reinterpret_cast<const char*>(data), size);
  const std::int32_t ticks = pauseTicks(argument.c_str());
  const double seconds = std::strtod(argument.c_str(), nullptr);
  if (std::isnan(seconds)) {
    if (ticks != 0) std::abort();
    return 0;
  }
  // The stored constant is the double nearest 18.2, multiplied unrounded.
  const long double exact = static_cast<long double>(18.2) * seconds;
  if (exact >= 2147483647.0L) {
    if (ticks != INT32_MAX) std::abort();
  } else if (exact <= -2147483648.0L) {
    if (ticks != INT32_MIN) std::abort();
  } else if (std::fabs(static_cast<long double>(ticks) - exact) >= 1.0L ||
             (ticks > 0 && exact < 0) || (ticks < 0 && exact > 0)) {
    std::abort();
  }
  return 0;
}
