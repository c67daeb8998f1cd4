/*
 * Relays characters between the far end and the pty's master, reading the other side's rate afresh
 * for each one, so a change counts from the next character.
 */
#include "tools/k450sim/pty_end.h"

#include <utility>

#include "tools/k450sim/garbled.h"

namespace tools {

PtyEnd::PtyEnd(std::unique_ptr<line::HostTty> master, int slave, line::HostIo& io)
    : master_(std::move(master)), slave_(slave), io_(io) {}

void PtyEnd::attach(platform::UartSide& uart) {
  uart_ = &uart;
  // uart_ is set first, because an arrival handed on during this call already goes through it.
  master_->attach(*this);
}

void PtyEnd::transmitCharacter(const platform::Character& character) {
  const platform::Framing other = otherSide();
  platform::Character sent = character;
  // A framing error garbles the value even where the rates match.
  if (character.framingError || !character.framing.compatibleWith(other)) {
    sent.value = garbled(character.value, other.dataBits);
  }
  master_->transmitCharacter(sent);
}

void PtyEnd::setModemOutputs(const platform::ModemOutputs& outputs) { master_->setModemOutputs(outputs); }

void PtyEnd::framingChanged(const platform::Framing& framing) {
  framing_ = framing;
  master_->framingChanged(framing);
}

void PtyEnd::receiveCharacter(const platform::Character& character) {
  platform::Character heard = character;
  heard.framing = otherSide();
  uart_->receiveCharacter(heard);
}

platform::Framing PtyEnd::otherSide() const {
  platform::Framing other = framing_;
  double baud = 0;
  // A failed read or a rate of 0 keeps the baud from framing_.
  if (io_.readRate(slave_, baud) == 0 && baud > 0) other.baud = baud;
  return other;
}

}  // namespace tools
