// The simulated CPU's preemption points: every access to platform::Shared
// and every platform call passes through this hook.
#pragma once

namespace runtime {

// Set by a simulation kernel that takes the points; null in host mode.
extern void (*preemptionHook)();

}  // namespace runtime
