/*
 * Joins the host stream machinery to a COM-PORT-OPTION server over one socket. Bytes read from the
 * client arrive in fromHost, the server separates port commands from data, and its callbacks pass
 * data on to the instrument and settings into StreamEnd. In the other direction the instrument's
 * characters and modem lines go through the server, which writes them by toHost.
 */
#include "tools/k450sim/com_port_server_end.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include "line/host/host_io.h"
#include "tools/k450sim/garbled.h"

namespace tools {

ComPortServerEnd::ComPortServerEnd(runtime::HostKernel& kernel, int socket)
    : StreamEnd(kernel, line::systemHostIo(), socket),
      server_(
          {
              [this](const std::uint8_t* data, std::size_t size) { toHost(data, size); },
              [this](const std::uint8_t* data, std::size_t size) { toUart(data, size); },
              [this](const platform::Framing& framing) { portSet(framing); },
              [this](const platform::ModemOutputs& controls) { controlsSet(controls); },
          },
          "k450sim") {
  ::fcntl(socket, F_SETFL, ::fcntl(socket, F_GETFL) | O_NONBLOCK);
  const int on = 1;
  ::setsockopt(socket, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  // The instrument sees the server's starting RTS and DTR from the outset, before a client command
  // sets them.
  controlsSet(server_.controls());
}

ComPortServerEnd::~ComPortServerEnd() {
  // The pump stops first, while server_, which fromHost uses, and the descriptor still stand.
  stopPump();
  io_.close(fd_);
}

void ComPortServerEnd::onStreamStarted() { server_.start(); }

void ComPortServerEnd::fromHost(const std::uint8_t* data, std::size_t size) {
  server_.received(data, size);
}

void ComPortServerEnd::transmitCharacter(const platform::Character& character) {
  if (streamEnded()) return;
  const platform::Framing& port = server_.framing();
  std::uint8_t value = character.value;
  // On a mismatch the port's own data bits bound the result: 0x59 read by a 7-bit port becomes
  // 0x30.
  if (character.framingError || !character.framing.compatibleWith(port)) {
    value = garbled(value, port.dataBits);
  }
  server_.sendData(&value, 1);
}

void ComPortServerEnd::setModemOutputs(const platform::ModemOutputs& outputs) {
  server_.setModemState(platform::ModemInputs{outputs.rts, outputs.dtr, outputs.dtr, false});
}

void ComPortServerEnd::framingChanged(const platform::Framing& framing) {
  server_.setFraming(framing);
  StreamEnd::framingChanged(framing);
}

// What the client sends travels at the port's settings.
void ComPortServerEnd::portSet(const platform::Framing& framing) { StreamEnd::framingChanged(framing); }

// The connection itself is the carrier: DCD stays on while it stands, so
// that a client with both lines off is not taken for one that has gone.
void ComPortServerEnd::controlsSet(const platform::ModemOutputs& controls) {
  setInputs(platform::ModemInputs{controls.rts, controls.dtr, true, false});
}

}  // namespace tools
