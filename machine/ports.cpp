// The platform's port, interrupt-flag and vector calls, on the emulated PC.
#include "platform/ports.h"

#include "machine/machine_impl.h"

namespace platform {

using machine::Machine;

std::uint8_t inportb(std::uint16_t port) { return Machine::Impl::current().portRead(port); }

void outportb(std::uint16_t port, std::uint8_t value) {
  Machine::Impl::current().portWrite(port, value);
}

void disable() { Machine::Impl::current().cpu.disable(); }

void enable() { Machine::Impl::current().enable(); }

InterruptHandler getvect(int vector) { return Machine::Impl::current().cpu.vector(vector); }

void setvect(int vector, InterruptHandler handler) {
  Machine::Impl::current().cpu.setVector(vector, handler);
}

}  // namespace platform
