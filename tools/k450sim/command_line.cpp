#include "tools/k450sim/command_line.h"

#include <charconv>
#include <string_view>

namespace tools {

const char* const kUsage =
    "Usage: k450sim (--pty | --tty PATH | --listen HOST:PORT) [OPTION...]\n"
    "The simulated bench instrument, answering each \"Y@\\n\" request with a reading.\n"
    "\n"
    "Where it answers (one of):\n"
    "  --pty                creates a pty and prints the path to open on standard output\n"
    "  --tty PATH           a host serial device\n"
    "  --listen HOST:PORT   raw TCP, one client at a time; prints HOST:PORT on standard\n"
    "                       output (port 0: one the system picks)\n"
    "\n"
    "Instrument:\n"
    "  --baud=N             its baud rate (default 19200)\n"
    "  --frame=8n1          data bits, parity (n e o m s), stop bits\n"
    "  --turnaround=MS      from the end of a request to the reply (default 20)\n"
    "  --replies=PATH       one reply per line, sent in turn (\\r \\n \\0 \\\\ \\xHH escapes)\n"
    "  --journal=PATH       writes each request and reply heard and said to PATH\n"
    "Faults:\n"
    "  --silent             never answers\n"
    "  --cts-off            holds the other side's CTS off\n"
    "  --lf-only            ends replies with LF alone\n"
    "  --long               80-character replies\n"
    "  --flood              8000 bytes with no LF before the last\n"
    "  --garbage            random bytes, NUL, XON, XOFF and 0xFF among them\n"
    "  --drop=N             ignores every Nth request\n"
    "  --quit-after=N       silent after N replies\n"
    "\n"
    "  --seed=N             seed of the generated readings (default 1)\n"
    "  --verbose            a line per request and reply on standard error\n"
    "  --help               this text\n";

namespace {

// HOST:PORT, the host possibly in brackets ([::1]:7000).
void parseListen(std::string_view text, SimOptions& options) {
  const std::size_t colon = text.rfind(':');
  if (colon == std::string_view::npos || colon == 0) {
    throw UsageError("--listen: expected HOST:PORT, got \"" + std::string(text) + "\"");
  }
  std::string_view host = text.substr(0, colon);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    host = host.substr(1, host.size() - 2);
  }
  const std::string_view port = text.substr(colon + 1);
  unsigned value = 0;
  const auto [end, error] = std::from_chars(port.data(), port.data() + port.size(), value);
  if (error != std::errc() || end != port.data() + port.size() || value > 65535) {
    throw UsageError("--listen: bad port \"" + std::string(port) + "\"");
  }
  options.host = host;
  options.port = static_cast<std::uint16_t>(value);
}

void setWhere(SimOptions& options, SimOptions::Where where) {
  if (options.where != SimOptions::Where::Unset) {
    throw UsageError("give only one of --pty, --tty and --listen");
  }
  options.where = where;
}

}  // namespace

SimOptions parseCommandLine(const std::vector<std::string>& arguments) {
  SimOptions options;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const std::string& argument = arguments[i];
    if (argument.rfind("--", 0) != 0 || argument.size() == 2) {
      throw UsageError("unexpected argument \"" + argument + "\"");
    }
    const std::string_view option = std::string_view(argument).substr(2);
    const std::size_t equals = option.find('=');
    const std::string_view name = option.substr(0, equals);
    // Value of --tty and --listen: "--tty=PATH" or "--tty PATH".
    const auto value = [&]() -> std::string {
      if (equals != std::string_view::npos) return std::string(option.substr(equals + 1));
      if (i + 1 >= arguments.size()) throw UsageError("--" + std::string(name) + " needs a value");
      return arguments[++i];
    };
    const auto flag = [&] {
      if (equals != std::string_view::npos) {
        throw UsageError("--" + std::string(name) + " takes no value");
      }
    };
    if (name == "help") {
      flag();
      options.help = true;
    } else if (name == "verbose") {
      flag();
      options.verbose = true;
    } else if (name == "pty") {
      flag();
      setWhere(options, SimOptions::Where::Pty);
    } else if (name == "tty") {
      setWhere(options, SimOptions::Where::Tty);
      options.path = value();
      if (options.path.empty()) throw UsageError("--tty needs a path");
    } else if (name == "listen") {
      setWhere(options, SimOptions::Where::Listen);
      parseListen(value(), options);
    } else if (name == "seed") {
      const std::string text = value();
      const auto [end, error] =
          std::from_chars(text.data(), text.data() + text.size(), options.seed);
      if (error != std::errc() || end != text.data() + text.size() || text.empty()) {
        throw UsageError("--seed: expected an unsigned number, got \"" + text + "\"");
      }
    } else {
      try {
        line::applyInstrumentOption(options.instrument, option);
      } catch (const line::InstrumentOptionError& error) {
        throw UsageError(error.what());
      }
    }
  }
  if (!options.help && options.where == SimOptions::Where::Unset) {
    throw UsageError("say where to answer: --pty, --tty PATH or --listen HOST:PORT");
  }
  return options;
}

}  // namespace tools
