#include "line/simulated/loopback_plug.h"

#include "line/simulated/null_modem.h"

namespace line {

void LoopbackPlug::attach(UartSide& uart) {
  uart_ = &uart;
  uart_->setModemInputs(crossWired(ModemOutputs{}));
}

// The character's stop bit has just ended on our pin, so it has just ended
// on the receiver's too.
void LoopbackPlug::transmitCharacter(const Character& character) {
  uart_->receiveCharacter(character);
}

void LoopbackPlug::setModemOutputs(const ModemOutputs& outputs) {
  uart_->setModemInputs(crossWired(outputs));
}

}  // namespace line
