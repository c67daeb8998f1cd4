// A mutex whose holder takes on the priority of the threads waiting for it.
//
// The CPU lock stands for a cleared interrupt flag: the program's thread
// holds it for a few instructions at a time, and the interrupt thread, at a
// real-time priority, needs it to deliver. With a plain mutex a busy host
// can preempt the program's thread inside those few instructions for a
// whole time slice, and the interrupt waits with it; inheriting the
// waiter's priority lets the holder finish at once, as a CPU would.
#pragma once

#include <pthread.h>

namespace runtime {

class PriorityMutex {
 public:
  PriorityMutex();
  ~PriorityMutex();
  PriorityMutex(const PriorityMutex&) = delete;
  PriorityMutex& operator=(const PriorityMutex&) = delete;

  void lock();
  void unlock();
  bool try_lock();

 private:
  pthread_mutex_t mutex_;
};

}  // namespace runtime
