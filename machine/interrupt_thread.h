// Host mode's interrupt delivery: take the CPU lock (so that delivery waits
// while the program has interrupts disabled), acknowledge the 8259A under
// the machine lock and run the handler with the CPU lock still held. Lock
// order: CPU, then machine.
//
// A request raised by a device event is delivered by the machine thread
// itself before it sleeps, when the CPU lock is free: the usual case costs
// no hand-off to another thread. A request it cannot deliver at once (the
// program has interrupts off) and one raised on another thread (a port
// write of the program's) go to the interrupt thread, which waits for the
// CPU lock.
#pragma once

#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

#include "machine/cpu.h"
#include "machine/pic.h"
#include "runtime/host_kernel.h"

namespace machine {

using runtime::HostKernel;

class InterruptThread {
 public:
  // `acknowledged` runs under the machine lock once a vector is taken.
  // Before the kernel starts.
  InterruptThread(HostKernel& kernel, Pic& pic, Cpu& cpu,
                  std::function<void(int vector)> acknowledged);
  // The kernel's machine thread must have stopped.
  ~InterruptThread();
  InterruptThread(const InterruptThread&) = delete;
  InterruptThread& operator=(const InterruptThread&) = delete;

  // Machine lock held: the 8259A's request may have changed.
  void requestChanged();

  void start();
  // Idempotent. The caller holds neither lock.
  void stop();

 private:
  void run();
  // The machine thread, machine lock held: true if it delivered.
  bool deliverOnMachineThread(std::unique_lock<std::mutex>& machine);
  // Machine lock and CPU lock held; returns with the machine lock held.
  void deliver(std::unique_lock<std::mutex>& machine);

  HostKernel& kernel_;
  Pic& pic_;
  Cpu& cpu_;
  std::function<void(int)> acknowledged_;
  std::condition_variable wake_;
  bool stopping_ = false;       // machine lock
  bool raisedByEvent_ = false;  // machine lock: for the machine thread to deliver
  std::thread thread_;
};

}  // namespace machine
