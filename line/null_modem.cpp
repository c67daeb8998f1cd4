/*
 * Joins two UARTs through one Cable that holds both sides, each passing characters and modem
 * outputs straight to the UART at its peer. Outputs set before the peer attaches are kept and
 * delivered when it does; characters sent before then are lost.
 */
#include "line/null_modem.h"

#include <array>

namespace line {

ModemInputs crossWired(const ModemOutputs& outputs) {
  return ModemInputs{.cts = outputs.rts, .dsr = outputs.dtr, .dcd = outputs.dtr, .ri = false};
}

namespace {

struct Cable;

class CableSide final : public End {
 public:
  CableSide(Cable& cable, int index) : cable_(cable), index_(index) {}
  void attach(UartSide& uart) override;
  void transmitCharacter(const Character& character) override;
  void setModemOutputs(const ModemOutputs& outputs) override;

  UartSide* uart = nullptr;
  ModemOutputs outputs;

 private:
  CableSide& peer();

  Cable& cable_;
  int index_;
};

struct Cable {
  // Each side keeps a reference to this Cable, so it must stay where it was built.
  Cable() : sides{CableSide(*this, 0), CableSide(*this, 1)} {}
  std::array<CableSide, 2> sides;
};

CableSide& CableSide::peer() { return cable_.sides[1 - index_]; }

void CableSide::attach(UartSide& side) {
  uart = &side;
  side.setModemInputs(crossWired(peer().outputs));
}

void CableSide::transmitCharacter(const Character& character) {
  if (peer().uart != nullptr) peer().uart->receiveCharacter(character);
}

void CableSide::setModemOutputs(const ModemOutputs& newOutputs) {
  outputs = newOutputs;
  if (peer().uart != nullptr) peer().uart->setModemInputs(crossWired(outputs));
}

}  // namespace

std::pair<std::shared_ptr<End>, std::shared_ptr<End>> makeNullModem() {
  auto cable = std::make_shared<Cable>();
  // Both pointers share ownership of the whole Cable, so peer() stays valid after the other end is
  // released.
  return {std::shared_ptr<End>(cable, &cable->sides[0]),
          std::shared_ptr<End>(cable, &cable->sides[1])};
}

}  // namespace line
