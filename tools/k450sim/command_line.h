// k450sim's command line: where to answer, and the instrument's options
// and faults, each as --name[=value] with the names of the machine
// description's instrument:... items.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "line/simulated/instrument_options.h"

namespace tools {

struct SimOptions {
  enum class Where { Unset, Pty, Tty, Listen, Rfc2217 };
  Where where = Where::Unset;
  std::string path;  // Tty
  std::string host;  // Listen, Rfc2217
  std::uint16_t port = 0;
  bool verbose = false;
  bool help = false;
  bool version = false;
  std::uint64_t seed = 1;
  // --burst: what the instrument sends reaches the host line in chunks of
  // at most burstBytes every burstMillis, as a USB adapter delivers; 0:
  // each character as its stop bit ends.
  std::size_t burstBytes = 0;
  unsigned burstMillis = 1;
  // --ahead: each reply written in one go as its first character ends, for
  // a poller that paces what it reads itself.
  bool ahead = false;
  line::InstrumentOptions instrument;
  // --script: a recorded dialog served in place of the readings; of the
  // instrument's options only its rate, frame and journal then apply.
  std::string scriptPath;
};

// A command line k450sim cannot run with; what() says why.
class UsageError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// One of k450sim's own options (the instrument's come from
// line::instrumentOptionTable()). A new option is one more entry: the parser,
// --help and the shell completion all read this table.
struct SimOptionEntry {
  enum class Section { Where, General };
  std::string_view name;   // "listen"
  std::string_view value;  // "HOST:PORT", given as --name=VALUE or --name VALUE; empty: a flag
  std::string_view help;   // first line; a '\n' starts another
  Section section;
  void (*apply)(SimOptions& options, const std::string& value);
  char shortName = 0;      // -h
};

std::span<const SimOptionEntry> simOptionTable();

SimOptions parseCommandLine(const std::vector<std::string>& arguments);

// --help's text, written from the option tables the parser reads.
std::string usage();

}  // namespace tools
