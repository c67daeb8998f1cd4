// Host mode's interrupt delivery: take the CPU lock (so that delivery waits
// while the program has interrupts disabled), acknowledge the 8259A under
// the machine lock and run the handler with the CPU lock still held. Lock
// order: CPU, then machine.
//
// Whoever raises the request delivers it, as a CPU takes an interrupt at
// the next instruction, so that the usual case costs no hand-off to
// another thread: the machine thread after a device event, before it
// sleeps; the program's thread straight after the port access that raised
// it, or at its enable() if it had interrupts off; a deliverer after the
// handler that raised the next. A request that cannot be taken so (the
// CPU lock held elsewhere) and one raised on any other thread go to the
// interrupt thread, which waits for the CPU lock.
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

  // Marks the program's port access for its whole length: a request the
  // access raises is delivered when it ends. No lock held around it.
  class Access {
   public:
    explicit Access(InterruptThread* delivery);
    ~Access();
    Access(const Access&) = delete;
    Access& operator=(const Access&) = delete;

   private:
    InterruptThread* delivery_;
  };
  // The program's enable(): a request raised while interrupts were off is
  // delivered now. No lock held.
  void interruptsEnabled() { deliverRaisedByAccess(); }

  void start();
  // Idempotent. The caller holds neither lock.
  void stop();

 private:
  void run();
  // The machine thread, machine lock held: true if it delivered.
  bool deliverOnMachineThread(std::unique_lock<std::mutex>& machine);
  // No lock held.
  void deliverRaisedByAccess();
  // Machine lock and CPU lock held; runs handlers while the 8259A requests
  // and returns with the machine lock held.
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
