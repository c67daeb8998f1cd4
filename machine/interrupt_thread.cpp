#include "machine/interrupt_thread.h"

#include "runtime/real_time.h"

namespace machine {

using runtime::preferRealTime;

InterruptThread::InterruptThread(HostKernel& kernel, Pic& pic, Cpu& cpu,
                                 std::function<void(int)> acknowledged)
    : kernel_(kernel), pic_(pic), cpu_(cpu), acknowledged_(std::move(acknowledged)) {
  kernel_.setIdleHook(
      [this](std::unique_lock<std::mutex>& machine) { return deliverOnMachineThread(machine); });
}

InterruptThread::~InterruptThread() { stop(); }

void InterruptThread::requestChanged() {
  if (kernel_.onMachineThread()) {
    raisedByEvent_ = true;
  } else {
    wake_.notify_one();
  }
}

void InterruptThread::start() {
  if (thread_.joinable()) return;
  {
    std::lock_guard guard(kernel_.machineLock());
    stopping_ = false;
  }
  thread_ = std::thread([this] { run(); });
}

void InterruptThread::stop() {
  {
    std::lock_guard guard(kernel_.machineLock());
    stopping_ = true;
  }
  wake_.notify_one();
  if (thread_.joinable()) thread_.join();
}

void InterruptThread::deliver(std::unique_lock<std::mutex>& machine) {
  const int vector = pic_.acknowledge();
  acknowledged_(vector);
  machine.unlock();
  cpu_.runHandler(vector);
  // The program may be waiting in a poll for exactly what the handler did.
  kernel_.wakeup().wake();
  machine.lock();
}

bool InterruptThread::deliverOnMachineThread(std::unique_lock<std::mutex>& machine) {
  if (!raisedByEvent_) return false;
  raisedByEvent_ = false;
  if (stopping_ || !pic_.requesting()) return false;
  // Never wait for the CPU lock while holding the machine lock: with
  // interrupts off the interrupt thread waits for them instead.
  std::unique_lock cpu(cpu_.lock(), std::try_to_lock);
  if (!cpu.owns_lock()) {
    wake_.notify_one();
    return false;
  }
  deliver(machine);
  return true;
}

void InterruptThread::run() {
  preferRealTime();
  std::unique_lock machine(kernel_.machineLock());
  for (;;) {
    wake_.wait(machine, [this] { return stopping_ || pic_.requesting(); });
    if (stopping_) return;
    // Never wait for the CPU lock while holding the machine lock.
    machine.unlock();
    std::unique_lock cpu(cpu_.lock());
    machine.lock();
    if (stopping_) return;
    if (!pic_.requesting()) continue;  // withdrawn while we waited
    deliver(machine);
  }
}

}  // namespace machine
