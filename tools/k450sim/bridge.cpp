#include "tools/k450sim/bridge.h"

#include <utility>


namespace tools {

Bridge::Bridge(runtime::HostKernel& kernel, platform::End& instrument, const platform::Framing& framing,
               platform::End& host, Delivery delivery, std::function<void()> lineGone)
    : instrumentSide_(kernel, host, delivery), hostSide_(instrument, std::move(lineGone)) {
  // The instrument first: attaching the host line hands it the peer's lines.
  instrument.attach(instrumentSide_);
  host.framingChanged(framing);
  host.attach(hostSide_);
}

void Bridge::InstrumentSide::stop() {
  stopped_ = true;
  if (pending_ != 0) kernel_.cancel(pending_);
  pending_ = 0;
  gathered_.clear();
}

void Bridge::InstrumentSide::receiveCharacter(const platform::Character& character) {
  if (stopped_) return;
  if (delivery_.bytes == 0) {
    host_.transmitCharacter(character);
    return;
  }
  gathered_.push_back(character);
  if (pending_ == 0) pending_ = kernel_.schedule(kernel_.now() + delivery_.interval, [this] { deliverChunk(); });
}

void Bridge::InstrumentSide::deliverChunk() {
  pending_ = 0;
  for (std::size_t i = 0; i < delivery_.bytes && !gathered_.empty(); ++i) {
    host_.transmitCharacter(gathered_.front());
    gathered_.pop_front();
  }
  if (!gathered_.empty()) pending_ = kernel_.schedule(kernel_.now() + delivery_.interval, [this] { deliverChunk(); });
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
