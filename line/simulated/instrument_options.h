// Settings and faults of the simulated bench instrument, shared by the
// machine description (comN=instrument:...) and k450sim's command line.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>

namespace line {

struct InstrumentOptions {
  std::uint32_t baud = 19200;
  int dataBits = 8;
  char parity = 'n';  // 'n', 'e', 'o', 'm', 's'
  int stopBits = 1;
  std::uint32_t turnaroundMs = 20;  // end of request to start of reply
  std::string repliesPath;          // empty: generated readings
  bool silent = false;              // never answers
  bool ctsOff = false;              // holds our CTS off
  bool lfOnly = false;              // ends replies with LF alone
  bool longLines = false;           // 80-character lines
  bool flood = false;               // 8000 bytes with no LF before the last
  bool garbage = false;             // random bytes, NUL, XON, XOFF, 0xFF among them
  std::uint32_t dropEvery = 0;      // ignores every Nth request; 0: none
  std::optional<std::uint32_t> quitAfter;  // silent after N replies
  std::uint32_t busyMs = 0;         // holds our CTS off this long after each reply
  std::string journalPath;          // empty: the journal stays in memory
};

class InstrumentOptionError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// One instrument option. The parser, k450sim's --help and the accepted
// forms in every refusal are all read from the one table of these.
struct InstrumentOptionEntry {
  std::string_view name;   // "baud"
  std::string_view value;  // what its value is, as help shows it ("N", "PATH"); empty: a flag
  std::string_view help;   // one line
  bool fault;              // a fault rather than a setting
  void (*apply)(InstrumentOptions& options, std::string_view option, std::string_view value);
};

std::span<const InstrumentOptionEntry> instrumentOptionTable();

// Applies one option, "name" or "name=value". Throws InstrumentOptionError
// naming the option and its accepted forms.
void applyInstrumentOption(InstrumentOptions& options, std::string_view option);

}  // namespace line
