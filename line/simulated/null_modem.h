// Null-modem wiring: each side's TX reaches the other's RX, RTS the other's
// CTS, and DTR the other's DSR and DCD. RI is not wired.
#pragma once

#include <memory>
#include <utility>

#include "platform/serial_line.h"
#include "runtime/kernel.h"

namespace line {

using platform::End;
using platform::ModemInputs;
using platform::ModemOutputs;

// What a UART sees when the given outputs are crossed onto its inputs.
ModemInputs crossWired(const ModemOutputs& outputs);

// A null-modem cable between two UARTs: cable one end to each. A character
// reaches the far UART the moment its stop bit ends, as on a wire.
std::pair<std::shared_ptr<End>, std::shared_ptr<End>> makeNullModem();

// The same cable for a machine in real time. Its interrupts come on a host
// thread that is sometimes later than the two character times a FIFO at its
// trigger level leaves, so a character that would overrun the far UART is
// held back until the receiver has room: for kMaxHoldCharacters character
// times of the machine's own (a stall of its thread counts as one), after
// which what is held goes in and is lost, as a receiver that a driver really
// stopped draining loses it. Held characters
// then follow each other at the wire's rate. Device code only: in host mode
// with the machine lock held. The kernel must outlive every event the cable
// schedules; the cable itself may go first.
inline constexpr int kMaxHoldCharacters = 64;
std::pair<std::shared_ptr<End>, std::shared_ptr<End>> makeHoldingNullModem(runtime::Kernel& kernel);

}  // namespace line
