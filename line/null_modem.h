// Null-modem wiring: each side's TX reaches the other's RX, RTS the other's
// CTS, and DTR the other's DSR and DCD. RI is not wired.
#pragma once

#include <memory>
#include <utility>

#include "line/line.h"

namespace line {

// What a UART sees when the given outputs are crossed onto its inputs.
ModemInputs crossWired(const ModemOutputs& outputs);

// A null-modem cable between two UARTs: cable one end to each.
std::pair<std::shared_ptr<End>, std::shared_ptr<End>> makeNullModem();

}  // namespace line
