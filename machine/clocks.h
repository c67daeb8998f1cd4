// The calendar and processor clocks of platform/clock.h follow the machine's
// time: virtual in simulation mode, real in host mode.
#pragma once

#include <cstdint>

#include "runtime/time.h"

namespace machine {

using runtime::Nanos;

// The calendar time at power-on, in nanoseconds since 1970, fraction of a
// second included.
void setCalendarStart(Nanos sinceEpoch);

// A fixed start for simulation runs, with a seeded fraction of a second so
// that time-outs counted in whole calendar seconds are tried at every phase.
Nanos simulatedCalendarStart(std::uint64_t seed);
Nanos hostCalendarStart();

// Processor-clock ticks, 18.2 a second, after `elapsed`.
std::int64_t ticksAfter(Nanos elapsed);
// When tick `tick` begins (0 for a tick before the first).
Nanos tickBegins(std::int64_t tick);
// When the calendar second and the processor-clock tick next change.
Nanos nextSecondAfter(Nanos elapsed);
Nanos nextTickAfter(Nanos elapsed);

}  // namespace machine
