// Calendar and processor clocks.
#pragma once

#include <cstdint>

namespace platform {

// Calendar time in whole seconds; never goes backwards. Also stored through
// `out` when it is not null.
std::int32_t time(std::int32_t* out);

// Processor-clock ticks since the program started, 18.2 a second.
std::int32_t clock();

// A hint from a wait loop that has nothing to do until clock() reaches
// `tick` or a key arrives: on a real host the calling thread may sleep
// until then (or until an interrupt or a signal), where each tick would
// otherwise wake it. It may return sooner; in simulation it does nothing,
// so a seed's timing does not depend on it.
void idleUntilTick(std::int32_t tick);

}  // namespace platform
