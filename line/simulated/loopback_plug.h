// A loopback plug on a UART's connector: TX wired to RX, RTS to CTS, and DTR
// to DSR and DCD. What the UART sends comes back to it at the wire rate.
#pragma once

#include "platform/serial_line.h"

namespace line {

using platform::Character;
using platform::End;
using platform::ModemOutputs;
using platform::UartSide;

class LoopbackPlug final : public End {
 public:
  void attach(UartSide& uart) override;
  void transmitCharacter(const Character& character) override;
  void setModemOutputs(const ModemOutputs& outputs) override;

 private:
  UartSide* uart_ = nullptr;
};

}  // namespace line
