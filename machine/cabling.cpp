#include "machine/cabling.h"

#include <string>

#include "line/host_tty.h"
#include "line/instrument.h"
#include "line/null_end.h"
#include "line/tcp_end.h"
#include "machine/host_kernel.h"
#include "machine/rng.h"

namespace machine {

std::shared_ptr<line::End> makeEnd(const LineSpec& wiring, int com, Kernel& kernel,
                                   HostKernel* host, std::uint64_t seed) {
  const std::string item = "com" + std::to_string(com);
  switch (wiring.kind) {
    case LineSpec::Kind::Instrument:
      // Each instrument draws from its own stream, so its readings do not
      // depend on how often the CPU is preempted.
      return std::make_shared<line::Instrument>(wiring.instrument, kernel,
                                                Rng(seed).fork("instrument-" + item));
    case LineSpec::Kind::Tty:
      if (host == nullptr) throw DescriptionError(item + "=tty:" + wiring.path + ": needs mode=host");
      return std::make_shared<line::HostTty>(*host, wiring.path);
    case LineSpec::Kind::Tcp:
      if (host == nullptr) {
        throw DescriptionError(item + "=tcp:" + wiring.host + ":" + std::to_string(wiring.port) +
                               ": needs mode=host");
      }
      return std::make_shared<line::TcpEnd>(*host, wiring.host, wiring.port);
    case LineSpec::Kind::None:
    case LineSpec::Kind::NullModem:
    case LineSpec::Kind::Absent:
      break;
  }
  return std::make_shared<line::NullEnd>();
}

}  // namespace machine
