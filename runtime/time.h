// Time on the emulated machine, in nanoseconds since it was switched on.
#pragma once

#include <cstdint>

namespace runtime {

using Nanos = std::int64_t;

inline constexpr Nanos kMicrosecond = 1'000;
inline constexpr Nanos kMillisecond = 1'000'000;
inline constexpr Nanos kSecond = 1'000'000'000;

}  // namespace runtime
