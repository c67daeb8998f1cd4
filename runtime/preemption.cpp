#include "runtime/preemption.h"

namespace runtime {

SimKernel* preempting = nullptr;

}  // namespace runtime
