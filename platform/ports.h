// The PC's I/O ports, processor interrupt flag and interrupt vectors.
#pragma once

#include <cstdint>

namespace platform {

using InterruptHandler = void (*)();

std::uint8_t inportb(std::uint16_t port);
void outportb(std::uint16_t port, std::uint8_t value);

// Clear and set the processor's interrupt flag. Like CLI and STI, disable()
// with interrupts already off and enable() with them on do nothing.
void disable();
void enable();

// The DOS get and set interrupt vector services. IRQ n of the master 8259A
// is vector n + 8. Once setvect returns, no run of the old handler is in
// progress.
InterruptHandler getvect(int vector);
void setvect(int vector, InterruptHandler handler);

}  // namespace platform
