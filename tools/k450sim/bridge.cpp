#include "tools/k450sim/bridge.h"

#include <algorithm>
#include <utility>

namespace tools {

Bridge::Bridge(runtime::Kernel& kernel, platform::End& instrument, const platform::Framing& framing,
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
  held_.clear();
}

void Bridge::InstrumentSide::receiveCharacter(const platform::Character& character) {
  if (stopped_) return;
  held_.push_back(character);
  if (held_.back().end == 0) held_.back().end = kernel_.now();
  // At most one chunk a tick, however the characters came.
  if (pending_ == 0) scheduleFront(delivery_.bytes == 0 ? 0 : lastTick_ + 1);
}

std::size_t Bridge::InstrumentSide::withdrawArrivals(runtime::Nanos after) {
  std::size_t withdrawn = 0;
  while (!held_.empty() && held_.back().end > after) {
    held_.pop_back();
    ++withdrawn;
  }
  if (held_.empty() && pending_ != 0) {
    kernel_.cancel(pending_);
    pending_ = 0;
  }
  return withdrawn;
}

// When a character whose stop bit ends at `end` goes to the host: then, or
// at the first tick at or after it.
runtime::Nanos Bridge::InstrumentSide::dueOf(runtime::Nanos end) const {
  if (delivery_.bytes == 0) return end;
  const runtime::Nanos interval = delivery_.interval;
  return (end + interval - 1) / interval * interval;
}

void Bridge::InstrumentSide::scheduleFront(runtime::Nanos notBefore) {
  const runtime::Nanos at = dueOf(std::max(held_.front().end, notBefore));
  pending_ = kernel_.schedule(at, [this, at] { deliver(at); });
}

// `at` is the time the event was due, not the later one it may run at: what
// goes out is what the wire had finished by then.
void Bridge::InstrumentSide::deliver(runtime::Nanos at) {
  pending_ = 0;
  lastTick_ = at;
  const std::size_t most = delivery_.bytes == 0 ? held_.size() : delivery_.bytes;
  std::size_t sent = 0;
  while (!held_.empty() && sent < most && (delivery_.ahead || held_.front().end <= at)) {
    const platform::Character character = held_.front();
    held_.pop_front();
    host_.transmitCharacter(character);
    ++sent;
  }
  if (held_.empty()) return;
  // A full chunk leaves the rest for the next tick.
  scheduleFront(delivery_.bytes == 0 ? 0 : at + delivery_.interval);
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
