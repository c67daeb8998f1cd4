// Inside the Machine: the devices, their wiring and the platform's way in.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

#include "machine/bus.h"
#include "machine/cpu.h"
#include "machine/interrupt_thread.h"
#include "machine/irq_line.h"
#include "machine/machine.h"
#include "machine/pic.h"
#include "machine/trace.h"
#include "machine/uart.h"
#include "machine/wave.h"
#include "runtime/host_kernel.h"
#include "runtime/sim_kernel.h"

namespace machine {

struct Machine::Impl {
  Impl(const Board& board, const Cabling& cabling);
  ~Impl();

  // The installed machine; the platform calls reach it, one or more for
  // every port access.
  static Impl& current() { return *installed; }
  static inline Impl* installed = nullptr;

  // One access: in simulation mode after its preemption point, with one
  // thread and nothing to hold; in host mode marked for the interrupt
  // delivery and under the machine lock.
  // Host mode's part is out of line, so that the one-thread path inlined
  // into every port call saves no registers for the lock and the mark.
  template <typename Body>
  auto access(Body body) {
    if (sim) {
      sim->preempt();
      countOne(runtime::activity().portAccesses);
      return body();
    }
    return hostAccess(body);
  }
  template <typename Body>
  [[gnu::noinline]] auto hostAccess(Body body) {
    countOne(runtime::activity().portAccesses);
    const InterruptThread::Access mark(interrupts.get());
    const auto guard = lockDevices();
    return body();
  }

  // The program's port accesses: a preemption point, counted and traced.
  // Inline, with the helpers below: the platform's port calls are these.
  std::uint8_t portRead(std::uint16_t port) {
    return access([this, port] {
      const std::uint8_t value = bus.read(port);
      trace.portRead(now(), port, value);
      return value;
    });
  }
  void portWrite(std::uint16_t port, std::uint8_t value) {
    access([this, port, value] {
      trace.portWrite(now(), port, value);
      bus.write(port, value);
    });
  }
  void enable();

  // Held around every device access in host mode; nothing in simulation mode.
  std::unique_lock<std::mutex> lockDevices() {
    if (host) return std::unique_lock(host->machineLock());
    return {};
  }
  // The kernel's time, without a virtual call in simulation mode.
  Nanos now() const { return sim ? sim->now() : kernel->now(); }
  // Adds one to an activity count. Simulation mode has one thread: a plain
  // increment, without the locked instruction that host mode's threads need.
  void countOne(std::atomic<std::uint64_t>& counter) const {
    if (sim) {
      counter.store(counter.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
    } else {
      counter.fetch_add(1, std::memory_order_relaxed);
    }
  }

  // Simulation mode, at each preemption point: the CPU takes a pending
  // interrupt if its flag allows.
  void takePendingInterrupt();
  // Counted and traced; inline, as every interrupt taken comes here.
  void delivered(int vector) {
    countOne(runtime::activity().interrupts);
    trace.interrupt(now(), vector);
  }

  void wire();
  void cableAll(const Cabling& cabling);
  std::shared_ptr<platform::End> recable(int com, std::shared_ptr<platform::End> end);

  // Declared in the order they are built; torn down in reverse by ~Impl.
  const Board board;
  std::unique_ptr<SimKernel> sim;
  std::unique_ptr<HostKernel> host;
  Kernel* kernel;
  Trace trace;
  std::unique_ptr<Wave> wave;  // null unless the description asks for one
  Bus bus;
  Pic pic;
  Cpu cpu;
  std::array<std::unique_ptr<IrqLine>, 8> irqLines;
  std::array<std::unique_ptr<Uart>, 4> uarts;  // COM1-4; null where absent
  std::unique_ptr<InterruptThread> interrupts;
};

}  // namespace machine
