#include "runtime/real_time.h"

#include <pthread.h>
#include <sched.h>

namespace runtime {

bool preferRealTime() {
  // The lowest few FIFO priorities: above every ordinary thread, below the
  // host's own real-time work.
  sched_param param{};
  param.sched_priority = sched_get_priority_min(SCHED_FIFO) + 1;
  return pthread_setschedparam(pthread_self(), SCHED_FIFO, &param) == 0;
}

}  // namespace runtime
