// The machine description: how the emulated PC is built and cabled, read
// from the environment variable K450_MACHINE. It is the PC's wiring, not the
// program's configuration.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "line/simulated/instrument_options.h"
#include "line/simulated/script_end.h"
#include "machine/board.h"

namespace boot {

// The PC's own parts, named as the machine names them.
using machine::Mode;
using machine::UartVariant;

enum class ConsoleKind { Auto, Terminal, Headless };

// What the far end of a COM port's cable is.
struct LineSpec {
  enum class Kind {
    Instrument,  // the built-in simulated instrument
    Script,      // a recorded dialog replayed: `script`
    Tty,         // a host serial device or pty: `path`
    Tcp,         // a raw TCP connection: `host`, `port`
    Rfc2217,     // a telnet COM-PORT-OPTION server: `host`, `port`, `followModemState`
    NullModem,   // a null-modem cable to another COM port: `peer` (1-4)
    None,        // a UART with no cable
    Absent,      // no UART at all
  };
  Kind kind = Kind::None;
  line::InstrumentOptions instrument;
  line::ScriptEndOptions script;
  std::string path;
  bool uucpLock = true;  // tty: take the device's UUCP lock file
  std::string host;
  std::uint16_t port = 0;
  bool followModemState = true;  // rfc2217: without `,local`
  int peer = 0;
};

struct ComSpec {
  LineSpec line;
  UartVariant uart = UartVariant::U16550A;
  std::uint8_t powerOnMcr = 0x00;
  std::string record;  // the dialog at the UART's pins as a script, empty for none
};

struct Description {
  Mode mode = Mode::Host;
  std::uint64_t seed = 1;
  std::optional<double> limitSeconds;
  std::array<ComSpec, 4> com;  // COM1..COM4
  std::uint8_t picImr = 0xBC;
  ConsoleKind console = ConsoleKind::Auto;
  std::string keys;    // key script path, empty for none
  std::string screen;  // screen dump path, empty for none
  std::string trace;   // trace path, empty for none
  std::string wave;    // value change dump path, empty for none
  std::string wire;    // the dump's 1-bit signals only, empty for none
  std::string text;    // the description as given

  Description();  // the default machine
};

// A refused description; what() names the bad item and the accepted forms.
class DescriptionError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Items separated by blanks or ';', each name=value; later items override
// earlier ones. Throws DescriptionError.
Description parseDescription(std::string_view text);

}  // namespace boot
