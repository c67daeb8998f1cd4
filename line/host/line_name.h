// How messages name a host line, as the machine description gives it
// ("tty:/dev/ttyUSB0", "tcp:HOST:PORT"), its path or host shown by the
// one rule for names: whole up to 256 bytes, past that its start and length.
#pragma once

#include <cstdint>
#include <string>

#include "runtime/bounded_input.h"

namespace line {

inline std::string ttyLineName(const std::string& path) { return "tty:" + runtime::shownName(path); }

// HOST:PORT, an IPv6 address in brackets so that its port stands apart.
inline std::string hostAndPort(const std::string& host, std::uint16_t port) {
  const std::string shown = runtime::shownName(host);
  const bool v6 = host.find(':') != std::string::npos;
  return (v6 ? "[" + shown + "]" : shown) + ":" + std::to_string(port);
}

inline std::string tcpLineName(const std::string& host, std::uint16_t port) { return "tcp:" + hostAndPort(host, port); }

inline std::string rfc2217LineName(const std::string& host, std::uint16_t port) {
  return "rfc2217:" + hostAndPort(host, port);
}

}  // namespace line
