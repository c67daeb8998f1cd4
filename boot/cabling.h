// The far end of each COM port's cable, made from the machine description.
#pragma once

#include "boot/description.h"
#include "machine/machine.h"
#include "runtime/host_kernel.h"
#include "runtime/kernel.h"

namespace boot {

// The machine's share of the description.
machine::Board boardOf(const Description& description);

// One end for each port with a UART, as its `comN=` line names it:
// instrument, script, none, tty, tcp, rfc2217, or one side of a null-modem
// cable to another port, behind a recorder where `comN.record=` asks for
// one. `host` is null in simulation mode, where host devices cannot keep
// virtual time. Throws DescriptionError, line::LineError when a host device
// cannot be opened, or std::runtime_error when a recording cannot be
// created.
machine::Ends makeEnds(const Description& description, runtime::Kernel& kernel,
                       runtime::HostKernel* host);

// The machine built and cabled as a description says.
class DescribedMachine : public machine::Machine {
 public:
  explicit DescribedMachine(const Description& description);
};

}  // namespace boot
