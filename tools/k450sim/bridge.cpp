#include "tools/k450sim/bridge.h"

#include <utility>

namespace tools {

Bridge::Bridge(platform::End& instrument, const platform::Framing& framing, platform::End& host,
               std::function<void()> lineGone)
    : instrumentSide_(host), hostSide_(instrument, std::move(lineGone)) {
  // The instrument first: attaching the host line hands it the peer's lines.
  instrument.attach(instrumentSide_);
  host.framingChanged(framing);
  host.attach(hostSide_);
}

void Bridge::InstrumentSide::receiveCharacter(const platform::Character& character) {
  host_.transmitCharacter(character);
}

void Bridge::InstrumentSide::setModemInputs(const platform::ModemInputs& inputs) {
  host_.setModemOutputs(platform::ModemOutputs{inputs.dsr, inputs.cts});
}

void Bridge::HostSide::receiveCharacter(const platform::Character& character) {
  instrument_.transmitCharacter(character);
}

void Bridge::HostSide::setModemInputs(const platform::ModemInputs& inputs) {
  instrument_.setModemOutputs(platform::ModemOutputs{inputs.dsr, inputs.cts});
  if (inputs == platform::ModemInputs{} && lineGone_) lineGone_();
}

}  // namespace tools
