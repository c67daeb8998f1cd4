// k450sim --rfc2217: a client's connection as the serial port the
// instrument is cabled to, set by the client over the telnet
// COM-PORT-OPTION. The port follows the client's rate and frame, so an
// instrument set otherwise garbles, as on a wire; the instrument's CTS and
// DSR reach the client by NOTIFY-MODEMSTATE, and the client's RTS and DTR
// are what the instrument sees of its peer.
#pragma once

#include "line/protocol/com_port_server.h"
#include "line/host/stream_end.h"

namespace tools {

class ComPortServerEnd final : public line::StreamEnd {
 public:
  // Takes a connected socket and closes it.
  ComPortServerEnd(runtime::HostKernel& kernel, int socket);
  // Machine lock not held.
  ~ComPortServerEnd() override;

  // What the instrument sends, read by the port at its own settings.
  void transmitCharacter(const platform::Character& character) override;
  // The instrument's lines, as the bridge drives them: CTS on RTS, DSR
  // (and DCD) on DTR.
  void setModemOutputs(const platform::ModemOutputs& outputs) override;
  // The instrument's own settings: the port's until the client sets it.
  void framingChanged(const platform::Framing& framing) override;

 private:
  void fromHost(const std::uint8_t* data, std::size_t size) override;
  void onStreamStarted() override;
  void portSet(const platform::Framing& framing);
  void controlsSet(const platform::ModemOutputs& controls);

  line::ComPortServer server_;
};

}  // namespace tools
