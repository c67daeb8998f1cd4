// The server side of a telnet COM-PORT-OPTION session (RFC 2217): the port
// whose rate, frame, DTR and RTS a client sets, and whose CTS, DSR, DCD and
// RI it is told of by NOTIFY-MODEMSTATE. Each setting is answered with the
// value in effect (a query, a value of 0, with the current one). No I/O and
// no threads of its own: one caller at a time, and the same result however
// the bytes from the client are split.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "line/protocol/com_port.h"
#include "line/protocol/telnet.h"
#include "platform/serial_line.h"

namespace line {

using platform::Framing;
using platform::ModemInputs;
using platform::ModemOutputs;

class ComPortServer {
 public:
  struct Handlers {
    std::function<void(const std::uint8_t* data, std::size_t size)> send;  // to the client
    std::function<void(const std::uint8_t* data, std::size_t size)> data;  // for the port
    std::function<void(const Framing& framing)> framing;  // the client set the rate or frame
    std::function<void(const ModemOutputs& controls)> controls;  // the client's DTR and RTS
  };

  // DTR and RTS are on until the client says otherwise.
  ComPortServer(Handlers handlers, std::string signature);
  ~ComPortServer();
  ComPortServer(const ComPortServer&) = delete;
  ComPortServer& operator=(const ComPortServer&) = delete;

  // Asks for the option, BINARY both ways and SUPPRESS-GO-AHEAD.
  void start();
  void received(const std::uint8_t* data, std::size_t size);
  void sendData(const std::uint8_t* data, std::size_t size);
  // What the port's modem inputs read; notified as they change, masked by
  // the client's SET-MODEMSTATE-MASK.
  void setModemState(const ModemInputs& state);
  // The port's settings until the client changes them; not notified.
  void setFraming(const Framing& framing) { framing_ = framing; }

  const Framing& framing() const { return framing_; }
  const ModemOutputs& controls() const { return controls_; }
  bool agreed() const { return agreed_; }

 private:
  void agree();
  void command(ComPortCommand code, const std::uint8_t* value, std::size_t size);
  void setControl(std::uint8_t value);
  void answer(ComPortCommand code, const std::uint8_t* value, std::size_t size);
  void answer(ComPortCommand code, std::uint8_t value) { answer(code, &value, 1); }
  void notifyModemState(std::uint8_t state);

  Handlers handlers_;
  Framing framing_;
  const std::string signature_;
  std::unique_ptr<Telnet> telnet_;
  bool agreed_ = false;
  ModemOutputs controls_{true, true};
  ModemInputs state_;
  ModemInputs notified_;  // as the client was last told
  std::uint8_t mask_ = 0xFF;
};

}  // namespace line
