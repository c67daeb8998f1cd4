// Host mode's interrupt delivery: a thread that waits for the 8259A's
// request, takes the CPU lock (so it waits while the program has
// interrupts disabled), acknowledges the 8259A under the machine lock and
// runs the handler with the CPU lock still held. Lock order: CPU, then
// machine.
#pragma once

#include <condition_variable>
#include <functional>
#include <thread>

#include "machine/cpu.h"
#include "machine/pic.h"
#include "runtime/host_kernel.h"

namespace machine {

using runtime::HostKernel;

class InterruptThread {
 public:
  // `acknowledged` runs under the machine lock once a vector is taken.
  InterruptThread(HostKernel& kernel, Pic& pic, Cpu& cpu,
                  std::function<void(int vector)> acknowledged);
  ~InterruptThread();
  InterruptThread(const InterruptThread&) = delete;
  InterruptThread& operator=(const InterruptThread&) = delete;

  // Machine lock held: the 8259A's request may have changed.
  void requestChanged() { wake_.notify_one(); }

  void start();
  // Idempotent. The caller holds neither lock.
  void stop();

 private:
  void run();

  HostKernel& kernel_;
  Pic& pic_;
  Cpu& cpu_;
  std::function<void(int)> acknowledged_;
  std::condition_variable wake_;
  bool stopping_ = false;  // machine lock
  std::thread thread_;
};

}  // namespace machine
