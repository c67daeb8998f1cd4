// comN=rfc2217:HOST:PORT[,local]: a network serial port server (ser2net's
// telnet(rfc2217) accepter, a device server) at the far end of the cable.
// The server's port follows the rate, frame, DTR and RTS the driver
// programs, and its CTS, DSR, DCD and RI come back by NOTIFY-MODEMSTATE;
// with `local` they are not read and CTS, DSR and DCD stay on, for a port
// with no modem lines behind it (a pty reports them all off). A server that
// refuses the COM-PORT-OPTION still carries the data, with one warning on
// standard error. The UART's rate paces what arrives, as on tcp:.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "line/protocol/com_port_client.h"
#include "line/host/host_io.h"
#include "line/host/stream_end.h"

namespace line {

class Rfc2217End final : public StreamEnd {
 public:
  // Takes a note for the user ("rfc2217:HOST:PORT: what"); any thread.
  using Warn = std::function<void(const std::string& note)>;

  // Connects. Throws LineError ("rfc2217:HOST:PORT: reason").
  Rfc2217End(runtime::HostKernel& kernel, const std::string& host, std::uint16_t port,
             bool followModemState, Warn warn, HostIo& io = systemHostIo());
  // Takes a connected socket and closes it; `name` is how notes name it.
  Rfc2217End(runtime::HostKernel& kernel, int socket, std::string name, bool followModemState,
             Warn warn, HostIo& io = systemHostIo());
  // Machine lock not held.
  ~Rfc2217End() override;

  void transmitCharacter(const Character& character) override;
  void setModemOutputs(const ModemOutputs& outputs) override;
  void framingChanged(const Framing& framing) override;

 private:
  void fromHost(const std::uint8_t* data, std::size_t size) override;
  // A new connection's session: the negotiation, then the last rate,
  // frame and modem lines once the server agrees.
  void onStreamStarted() override;

  const std::string name_;
  ComPortClient client_;
  runtime::Kernel::EventId answerWait_ = 0;  // the end of the wait for the server's answer
};

}  // namespace line
