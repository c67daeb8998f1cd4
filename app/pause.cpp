#include "app/pause.h"

#include <cmath>
#include <cstdlib>
#include <limits>

#include "app/globals.h"

std::int32_t pauseTicks(const char* argument) {
  // The double 18.2 lies just below 18.2, so whole multiples of 5 seconds
  // come out one tick short, as they did with the 80-bit product on DOS.
  const long double product =
      static_cast<long double>(kTicksPerSecond) * static_cast<long double>(std::atof(argument));
  constexpr auto kMax = std::numeric_limits<std::int32_t>::max();
  constexpr auto kMin = std::numeric_limits<std::int32_t>::min();
  if (std::isnan(product)) return 0;
  if (product >= static_cast<long double>(kMax) + 1.0L) return kMax;
  if (product <= static_cast<long double>(kMin) - 1.0L) return kMin;
  return static_cast<std::int32_t>(product);
}
