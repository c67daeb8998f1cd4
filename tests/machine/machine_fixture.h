// Small rigs for tests of the emulated hardware and of code that runs on it.
//
// UartRig: one UART at 0x3F8 on IRQ 4 of an 8259A, on a bus, with virtual
// time and a null line; tests drive it through bus reads and writes only and
// let time pass explicitly, so every time is exact.
//
// SimMachine: a whole simulation-mode Machine (COM1 and COM2 with 16550A
// UARTs and no cable, IRQ 3 and 4 masked), for code that goes through the
// platform calls, such as the driver. Cable a test end with cable().
#pragma once

#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "boot/cabling.h"
#include "boot/description.h"
#include "line/simulated/null_end.h"
#include "machine/bus.h"
#include "machine/irq_line.h"
#include "machine/machine.h"
#include "machine/pic.h"
#include "machine/uart.h"
#include "runtime/sim_kernel.h"

namespace machine::testing {

using boot::Description;
using boot::LineSpec;

struct UartRig {
  static constexpr std::uint16_t kBase = 0x3F8;
  static constexpr int kIrq = 4;

  explicit UartRig(UartVariant variant = UartVariant::U16550A, std::uint8_t powerOnMcr = 0,
                   std::uint64_t seed = 1)
      : kernel(seed),
        pic(0x00),
        irq(pic, kIrq),
        uart(kernel, variant, powerOnMcr,
             hooks()) {
    bus.map(kBase, Uart::kPorts, uart);
    bus.map(Pic::kBase, Pic::kPorts, pic);
    uart.cable(std::make_shared<line::NullEnd>());
    uart.clearModemDeltas();
  }

  Uart::Hooks hooks() {
    Uart::Hooks h;
    h.irqLine = &irq;
    h.irq = [this](IrqDrive drive) { drives.emplace_back(kernel.now(), drive); };
    return h;
  }

  std::uint8_t in(std::uint16_t offset) { return bus.read(kBase + offset); }
  void out(std::uint16_t offset, std::uint8_t value) {
    bus.write(static_cast<std::uint16_t>(kBase + offset), value);
  }
  void runFor(Nanos duration) { kernel.waitUntil(kernel.now() + duration); }

  // Rate and frame through DLAB, as a driver programs them.
  void program(std::uint16_t divisor, std::uint8_t lcr) {
    out(3, 0x80);
    out(0, static_cast<std::uint8_t>(divisor & 0xFF));
    out(1, static_cast<std::uint8_t>(divisor >> 8));
    out(3, lcr);
  }
  // Whether the PIC has an unacknowledged edge from the UART.
  bool edgeLatched() const { return (pic.irr() & (1u << kIrq)) != 0; }

  SimKernel kernel;
  Pic pic;
  IrqLine irq;
  Bus bus;
  std::vector<std::pair<Nanos, IrqDrive>> drives;  // every change of the output, when
  Uart uart;
};

// A whole machine in simulation mode; see the header comment.
class SimMachine {
 public:
  explicit SimMachine(std::uint64_t seed = 1, const char* trace = "")
      : machine_(describe(seed, trace)) {}
  explicit SimMachine(const Description& description) : machine_(description) {}

  Machine& machine() { return machine_; }
  SimKernel& kernel() { return *machine_.simKernel(); }
  void runFor(Nanos duration) { kernel().waitUntil(kernel().now() + duration); }
  void cable(int com, std::shared_ptr<platform::End> end) { machine_.cable(com, std::move(end)); }

  static Description describe(std::uint64_t seed, const char* trace) {
    Description description;
    description.mode = Mode::Sim;
    description.seed = seed;
    description.com[0].line.kind = LineSpec::Kind::None;
    description.trace = trace;
    return description;
  }

 private:
  boot::DescribedMachine machine_;
};

}  // namespace machine::testing
