// The client side of a telnet COM-PORT-OPTION session (RFC 2217), as the far
// end of a UART's cable sees it: data both ways with IAC escaped, BINARY
// both ways and SUPPRESS-GO-AHEAD, the UART's rate and frame sent as
// SET-BAUDRATE, -DATASIZE, -PARITY and -STOPSIZE, its DTR and RTS as
// SET-CONTROL, outbound flow control off (the driver does its own), and the
// server's NOTIFY-MODEMSTATE taken into CTS, DSR, DCD and RI.
//
// Nothing waits for an acknowledgement: servers skip some (SET-CONTROL on a
// port without modem lines) and answer others oddly. Settings made before
// the server agrees to the option are kept and sent once it does, and data
// waits for its answer too, so that the port has the rate and frame before
// the first byte (until stopWaiting(), for a server that never answers). A server
// that refuses it still carries the data, as a plain telnet line, with CTS,
// DSR and DCD on. A message of the wrong length for its code, or with a code
// the client does not know, is ignored, and so is a subnegotiation too long
// to be one (none of it becomes data). No I/O and no threads of its own: one
// caller at a time, and the same result however the bytes from the server
// are split.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "line/protocol/com_port.h"
#include "line/protocol/telnet.h"
#include "platform/serial_line.h"

namespace line {

using platform::Framing;
using platform::ModemInputs;
using platform::ModemOutputs;

class ComPortClient {
 public:
  struct Handlers {
    std::function<void(const std::uint8_t* data, std::size_t size)> send;  // to the server
    std::function<void(const std::uint8_t* data, std::size_t size)> data;  // for the UART
    std::function<void(const ModemInputs& inputs)> modemInputs;
    // Once at most for each kind, however often it reconnects: the server
    // refused the option, sent a subnegotiation too long to be one, a
    // message of the wrong length, or one with a code the client does not
    // know.
    std::function<void(const std::string& what)> warning;
  };
  enum class State { Asked, Agreed, Refused };

  // `followModemState` false: the server's modem state is not read (a port
  // without modem lines behind it, such as a pty, reports them all off);
  // CTS, DSR and DCD stay on.
  ComPortClient(Handlers handlers, bool followModemState);
  ~ComPortClient();
  ComPortClient(const ComPortClient&) = delete;
  ComPortClient& operator=(const ComPortClient&) = delete;

  // Opens a session on a new connection: fresh telnet state, the
  // negotiation, and once the server agrees, the last rate, frame and modem
  // lines set. Called once per connection, the first time included.
  void start();

  void received(const std::uint8_t* data, std::size_t size);
  // Held while the server has not answered the option.
  void sendData(const std::uint8_t* data, std::size_t size);
  // Sends what data is held, and the rest as it comes, answer or not.
  void stopWaiting();
  // Each sends only what differs from what this session last sent.
  void setFraming(const Framing& framing);
  void setModemOutputs(const ModemOutputs& outputs);

  State state() const { return state_; }

 private:
  enum class Warning : unsigned { Refused = 1, Overlong = 2, WrongLength = 4, UnknownCode = 8 };

  void negotiated(std::uint8_t command, std::uint8_t option);
  void refused();
  void warn(Warning kind, const std::string& what);
  void subnegotiation(std::uint8_t option, const std::uint8_t* data, std::size_t size);
  void command(ComPortCommand code, const std::uint8_t* value, std::size_t size);
  void sendFraming();
  void sendModemOutputs();
  void setInputs(const ModemInputs& inputs);

  Handlers handlers_;
  const bool followModemState_;
  std::unique_ptr<Telnet> telnet_;
  State state_ = State::Asked;
  unsigned warned_ = 0;  // Warning bits

  std::optional<Framing> framing_;  // as the UART last set them
  std::optional<ModemOutputs> outputs_;
  std::optional<Framing> sentFraming_;  // as this session last sent them
  std::optional<ModemOutputs> sentOutputs_;
  std::optional<ModemInputs> inputs_;  // as last handed on
  bool waiting_ = false;  // for the server's answer, data held meanwhile
  std::vector<std::uint8_t> held_;
};

}  // namespace line
