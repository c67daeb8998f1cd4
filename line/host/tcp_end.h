// comN=tcp:HOST:PORT: a raw TCP connection at the far end of the cable.
// Bytes travel as they are; there are no modem lines on a socket, so the
// UART reads CTS, DSR and DCD on while the connection stands and off once
// the peer has gone. The UART's rate still paces what arrives.
#pragma once

#include <cstdint>
#include <string>

#include "line/host/host_io.h"
#include "line/host/stream_end.h"

namespace line {

using platform::ModemOutputs;

class TcpEnd final : public StreamEnd {
 public:
  // Connects. Throws LineError ("tcp:HOST:PORT: reason") when the name does
  // not resolve, no address accepts within a few seconds, or the peer opens
  // with telnet negotiation (rfc2217: is the line for that).
  TcpEnd(runtime::HostKernel& kernel, const std::string& host, std::uint16_t port,
         HostIo& io = systemHostIo());
  // Takes a connected socket (one a listener accepted) and closes it.
  TcpEnd(runtime::HostKernel& kernel, int socket, HostIo& io = systemHostIo());
  // Machine lock not held.
  ~TcpEnd() override;

  void setModemOutputs(const ModemOutputs& /*outputs*/) override {}
};

// A connected, non-blocking socket to host:port; throws LineError.
int connectTcp(const std::string& host, std::uint16_t port);
// The same, refused when the peer opens with telnet negotiation.
int connectRawTcp(const std::string& host, std::uint16_t port);

}  // namespace line
