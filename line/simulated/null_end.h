// A cable to nothing: what is sent is lost, nothing arrives, and every
// modem input reads off.
#pragma once

#include "platform/serial_line.h"

namespace line {

using platform::Character;
using platform::End;
using platform::ModemOutputs;
using platform::UartSide;

class NullEnd final : public End {
 public:
  void attach(UartSide& uart) override;
  void transmitCharacter(const Character&) override {}
  void setModemOutputs(const ModemOutputs&) override {}
};

}  // namespace line
