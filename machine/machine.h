// The emulated PC: I/O bus, UARTs on COM1-4, the 8259A, the CPU's interrupt
// flag and vector table, wired as a machine description says. While a
// Machine exists, the platform's port, interrupt and vector calls reach it.
#pragma once

#include <cstdint>
#include <memory>

#include "line/line.h"
#include "machine/description.h"
#include "machine/kernel.h"

namespace machine {

class SimKernel;
class HostKernel;

class Machine {
 public:
  // Builds the PC and installs it, and its kernel, as the platform's.
  // Devices start running at once (host mode: its threads start).
  explicit Machine(const Description& description);
  // Stops the threads, restores host devices, uninstalls the machine.
  ~Machine();
  Machine(const Machine&) = delete;
  Machine& operator=(const Machine&) = delete;

  // The machine the platform calls reach; only while one exists.
  static Machine& current();

  const Description& description() const;
  Kernel& kernel();
  SimKernel* simKernel();    // null in host mode
  HostKernel* hostKernel();  // null in simulation mode

  // Replaces the far end of COMn's cable (1-4; the port must have a UART).
  // For tests; call before the program touches the port.
  void cable(int com, std::shared_ptr<line::End> end);

  // Brings every UART's receiver up to now: characters handed over ahead
  // that have ended are taken in, and traced, and the trace and the wave,
  // if any, are put on disk. For a run that ends without taking the machine
  // down (a simulation stopped at a preemption point).
  void settle();

  // The hash of the machine's trace so far (see machine/trace.h), kept
  // whether or not a trace file is written. Equal seeds give equal hashes.
  std::uint64_t traceHash() const;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace machine
