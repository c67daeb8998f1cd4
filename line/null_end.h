// A cable to nothing: what is sent is lost, nothing arrives, and every
// modem input reads off.
#pragma once

#include "line/line.h"

namespace line {

class NullEnd final : public End {
 public:
  void attach(UartSide& uart) override;
  void transmitCharacter(const Character&) override {}
  void setModemOutputs(const ModemOutputs&) override {}
};

}  // namespace line
