// How messages name a host line, as the machine description gives it
// ("tty:/dev/ttyUSB0", "tcp:HOST:PORT"), its path or host shown by the
// one rule for names: whole up to 256 bytes, past that its start and length.
#pragma once

#include <cstdint>
#include <string>

#include "runtime/bounded_input.h"

namespace line {

inline std::string ttyLineName(const std::string& path) { return "tty:" + runtime::shownName(path); }

inline std::string tcpLineName(const std::string& host, std::uint16_t port) {
  return "tcp:" + runtime::shownName(host) + ":" + std::to_string(port);
}

inline std::string rfc2217LineName(const std::string& host, std::uint16_t port) {
  const std::string shown = runtime::shownName(host);
  const bool v6 = host.find(':') != std::string::npos;
  return "rfc2217:" + (v6 ? "[" + shown + "]" : shown) + ":" + std::to_string(port);
}

}  // namespace line
