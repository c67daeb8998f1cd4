// The far end of each COM port's cable, made from the machine description.
#pragma once

#include <memory>

#include "line/line.h"
#include "machine/description.h"
#include "machine/kernel.h"

namespace machine {

class HostKernel;

// The end a `comN=` line names: instrument, none, tty, tcp or rfc2217 (null-modem
// cables join two UARTs and are made by the machine). `host` is null in
// simulation mode, where host devices cannot keep virtual time. Throws
// DescriptionError, or line::LineError when a host device cannot be opened.
std::shared_ptr<line::End> makeEnd(const LineSpec& wiring, int com, Kernel& kernel,
                                   HostKernel* host, std::uint64_t seed);

}  // namespace machine
