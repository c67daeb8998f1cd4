#include "tools/k450sim/bridge.h"

#include <utility>

namespace tools {

Bridge::Bridge(line::End& instrument, const line::Framing& framing, line::End& host,
               std::function<void()> lineGone)
    : instrumentSide_(host), hostSide_(instrument, std::move(lineGone)) {
  // The instrument first: attaching the host line hands it the peer's lines.
  instrument.attach(instrumentSide_);
  host.framingChanged(framing);
  host.attach(hostSide_);
}

void Bridge::InstrumentSide::receiveCharacter(const line::Character& character) {
  host_.transmitCharacter(character);
}

void Bridge::InstrumentSide::setModemInputs(const line::ModemInputs& inputs) {
  host_.setModemOutputs(line::ModemOutputs{inputs.dsr, inputs.cts});
}

void Bridge::HostSide::receiveCharacter(const line::Character& character) {
  instrument_.transmitCharacter(character);
}

void Bridge::HostSide::setModemInputs(const line::ModemInputs& inputs) {
  instrument_.setModemOutputs(line::ModemOutputs{inputs.dsr, inputs.cts});
  if (inputs == line::ModemInputs{} && lineGone_) lineGone_();
}

}  // namespace tools
