#include "runtime/preemption.h"

namespace runtime {

void (*preemptionHook)() = nullptr;

}  // namespace runtime
