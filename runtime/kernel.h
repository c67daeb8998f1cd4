// The emulated machine's time keeper, in either of its two modes.
//
// Simulation mode: one thread, virtual time. Every preemption point advances
// time by a small seeded step, runs the device events that fall due and lets
// the CPU take a pending interrupt. Host mode: real time; devices run on a
// machine thread and interrupts arrive on an interrupt thread.
#pragma once

#include <atomic>
#include <cstdint>

#include "runtime/scheduler.h"
#include "runtime/time.h"

namespace runtime {

class Kernel {
 public:
  using Event = Scheduler::Event;
  using EventId = Scheduler::EventId;

  virtual ~Kernel() = default;

  virtual bool simulated() const = 0;
  // Time since the machine was switched on.
  virtual Nanos now() const = 0;
  // Runs `event` at `when` (at once if that has passed). Device code only;
  // in host mode the caller holds the machine lock.
  virtual EventId schedule(Nanos when, Event event) = 0;
  virtual void cancel(EventId id) = 0;
  // The program lets time pass until `until` (a delay, a blocking key wait):
  // devices run and interrupts are taken meanwhile.
  virtual void waitUntil(Nanos until) = 0;
};

// What has happened between the program and the machine: the program's
// port accesses, the interrupts it has taken and its clock readings. The
// console's idle rule and the simulation's leap over idle polling watch these
// counts; a poll loop that reads the clock between key polls is a timed wait,
// not a wait for a key.
struct Activity {
  std::atomic<std::uint64_t> portAccesses{0};
  std::atomic<std::uint64_t> interrupts{0};
  std::atomic<std::uint64_t> clockReads{0};
};
inline Activity& activity() {
  static Activity counts;
  return counts;
}
// Only the program's own thread reads the clocks: no locked instruction.
inline void countClockRead() {
  auto& reads = activity().clockReads;
  reads.store(reads.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
}

// The kernel of the machine the program runs on. Installed once at power-on
// (or by a test fixture) before the program's first call into the platform.
// Inline: every poll of the keyboard and the clock asks for it.
extern Kernel* installedKernel;
inline Kernel& kernel() { return *installedKernel; }
inline void installKernel(Kernel* kernel) { installedKernel = kernel; }

}  // namespace runtime
