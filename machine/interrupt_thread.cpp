#include "machine/interrupt_thread.h"

#include "runtime/real_time.h"

namespace machine {

using runtime::preferRealTime;

namespace {
// What the calling thread is doing, for requestChanged(): in a port access
// of the program's, or running handlers (it looks again after each).
thread_local bool inAccess = false;
thread_local bool delivering = false;
// A request this thread's access raised, to be delivered when the access
// ends or, with interrupts off, at enable().
thread_local bool raisedInAccess = false;
}  // namespace

InterruptThread::Access::Access(InterruptThread* delivery) : delivery_(delivery) {
  if (delivery_ != nullptr) inAccess = true;
}

InterruptThread::Access::~Access() {
  if (delivery_ == nullptr) return;
  inAccess = false;
  delivery_->deliverRaisedByAccess();
}

InterruptThread::InterruptThread(HostKernel& kernel, Pic& pic, Cpu& cpu,
                                 std::function<void(int)> acknowledged)
    : kernel_(kernel), pic_(pic), cpu_(cpu), acknowledged_(std::move(acknowledged)) {
  kernel_.setIdleHook(
      [this](std::unique_lock<std::mutex>& machine) { return deliverOnMachineThread(machine); });
}

InterruptThread::~InterruptThread() { stop(); }

void InterruptThread::requestChanged() {
  if (delivering) return;
  if (kernel_.onMachineThread()) {
    raisedByEvent_ = true;
  } else if (inAccess) {
    raisedInAccess = true;
  } else {
    wake_.notify_one();
  }
}

void InterruptThread::deliverRaisedByAccess() {
  // A handler's own accesses raise nothing here: the loop in deliver()
  // looks again.
  // Interrupts off: enable() comes back here.
  if (!raisedInAccess || delivering || cpu_.heldHere()) return;
  raisedInAccess = false;
  std::unique_lock machine(kernel_.machineLock());
  if (stopping_ || !pic_.requesting()) return;
  std::unique_lock cpu(cpu_.lock(), std::try_to_lock);
  if (!cpu.owns_lock()) {
    wake_.notify_one();
    return;
  }
  deliver(machine);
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
  delivering = true;
  do {
    const int vector = pic_.acknowledge();
    acknowledged_(vector);
    machine.unlock();
    cpu_.runHandler(vector);
    // The program may be waiting in a poll for exactly what the handler did.
    kernel_.wakeup().wake();
    machine.lock();
  } while (!stopping_ && pic_.requesting());
  delivering = false;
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
