// The simulated CPU's preemption points: every access to platform::Shared
// and every platform call passes through here.
#pragma once

#include "runtime/sim_kernel.h"

namespace runtime {

// The simulation kernel that takes the points; null in host mode. Called
// directly, not through a function pointer: a run takes them by the
// million.
extern SimKernel* preempting;

}  // namespace runtime
