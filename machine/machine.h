// The emulated PC: I/O bus, UARTs on COM1-4, the 8259A, the CPU's interrupt
// flag and vector table, built as its board says and cabled by its builder.
// While a Machine exists, the platform's port, interrupt and vector calls
// reach it.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>

#include "machine/board.h"
#include "platform/serial_line.h"
#include "runtime/kernel.h"

namespace runtime {
class SimKernel;
class HostKernel;
}  // namespace runtime

namespace machine {

using runtime::HostKernel;
using runtime::Kernel;
using runtime::Nanos;
using runtime::SimKernel;

// The far ends of COM1-4's cables, one for each fitted port (null for the
// rest), made once the kernel exists: `host` is null in simulation mode.
using Ends = std::array<std::shared_ptr<platform::End>, 4>;
using Cabling = std::function<Ends(Kernel& kernel, HostKernel* host)>;

class Machine {
 public:
  // Builds the PC and installs it, and its kernel, as the platform's.
  // Devices start running at once (host mode: its threads start).
  Machine(const Board& board, const Cabling& cabling);
  // Stops the threads, restores host devices, uninstalls the machine.
  ~Machine();
  Machine(const Machine&) = delete;
  Machine& operator=(const Machine&) = delete;

  // The machine the platform calls reach; only while one exists.
  static Machine& current();

  const Board& board() const;
  Kernel& kernel();
  SimKernel* simKernel();    // null in host mode
  HostKernel* hostKernel();  // null in simulation mode

  // Replaces the far end of COMn's cable (1-4; the port must have a UART).
  // For tests; call before the program touches the port.
  void cable(int com, std::shared_ptr<platform::End> end);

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
