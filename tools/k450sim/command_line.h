// k450sim's command line: where to answer, and the instrument's options
// and faults, each as --name[=value] with the names of the machine
// description's instrument:... items.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "line/instrument_options.h"

namespace tools {

struct SimOptions {
  enum class Where { Unset, Pty, Tty, Listen };
  Where where = Where::Unset;
  std::string path;  // Tty
  std::string host;  // Listen
  std::uint16_t port = 0;
  bool verbose = false;
  bool help = false;
  std::uint64_t seed = 1;
  line::InstrumentOptions instrument;
};

// A command line k450sim cannot run with; what() says why.
class UsageError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

SimOptions parseCommandLine(const std::vector<std::string>& arguments);

extern const char* const kUsage;

}  // namespace tools
