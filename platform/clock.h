// Calendar and processor clocks.
#pragma once

#include <cstdint>

namespace platform {

// Calendar time in whole seconds; never goes backwards. Also stored through
// `out` when it is not null.
std::int32_t time(std::int32_t* out);

// Processor-clock ticks since the program started, 18.2 a second.
std::int32_t clock();

}  // namespace platform
