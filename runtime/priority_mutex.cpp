/*
 * Wraps a pthread mutex that asks for priority inheritance, throwing std::system_error when it
 * cannot be created or locked.
 */
#include "runtime/priority_mutex.h"

#include <cerrno>
#include <system_error>

namespace runtime {

PriorityMutex::PriorityMutex() {
  pthread_mutexattr_t attributes;
  pthread_mutexattr_init(&attributes);
  // Where the host cannot inherit priorities the mutex is a plain one.
  pthread_mutexattr_setprotocol(&attributes, PTHREAD_PRIO_INHERIT);
  // The attributes can be destroyed right after this, whatever the result: an initialized mutex no
  // longer depends on them.
  const int error = pthread_mutex_init(&mutex_, &attributes);
  pthread_mutexattr_destroy(&attributes);
  if (error != 0) throw std::system_error(error, std::generic_category(), "CPU lock");
}

PriorityMutex::~PriorityMutex() { pthread_mutex_destroy(&mutex_); }

void PriorityMutex::lock() {
  if (const int error = pthread_mutex_lock(&mutex_); error != 0) {
    throw std::system_error(error, std::generic_category(), "CPU lock");
  }
}

void PriorityMutex::unlock() { pthread_mutex_unlock(&mutex_); }

// False stands for any error, not only a mutex already held.
bool PriorityMutex::try_lock() { return pthread_mutex_trylock(&mutex_) == 0; }

}  // namespace runtime
