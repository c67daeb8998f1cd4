#include "machine/cabling.h"

#include <string>

#include "line/host_tty.h"
#include "line/instrument.h"
#include "line/null_end.h"
#include "line/tcp_end.h"
#include "machine/host_kernel.h"
#include "machine/rng.h"

namespace machine {

std::shared_ptr<line::End> makeEnd(const LineSpec& spec, int com, Kernel& kernel,
                                   HostKernel* host, std::uint64_t seed) {
  const std::string item = "com" + std::to_string(com);
  switch (spec.kind) {
    case LineSpec::Kind::Instrument:
      // Each instrument draws from its own stream, so its readings do not
      // depend on how often the CPU is preempted.
      return std::make_shared<line::Instrument>(spec.instrument, kernel,
                                                Rng(seed).fork("instrument-" + item));
    case LineSpec::Kind::Tty:
      if (host == nullptr) throw DescriptionError(item + "=tty:" + spec.path + ": needs mode=host");
      return std::make_shared<line::HostTty>(*host, spec.path);
    case LineSpec::Kind::Tcp:
      if (host == nullptr) {
        throw DescriptionError(item + "=tcp:" + spec.host + ":" + std::to_string(spec.port) +
                               ": needs mode=host");
      }
      return std::make_shared<line::TcpEnd>(*host, spec.host, spec.port);
    case LineSpec::Kind::None:
    case LineSpec::Kind::NullModem:
    case LineSpec::Kind::Absent:
      break;
  }
  return std::make_shared<line::NullEnd>();
}

}  // namespace machine
