#include "line/host/reopening_end.h"

#include <algorithm>
#include <cstdio>
#include <utility>

#include "line/host/line_error.h"

namespace line {

using platform::ModemOutputs;

ReopeningEnd::ReopeningEnd(runtime::HostKernel& kernel, std::string name, Opener open,
                           Notes notes, Backoff backoff)
    : kernel_(kernel),
      name_(std::move(name)),
      open_(std::move(open)),
      notes_(std::move(notes)),
      backoff_(backoff),
      line_(open_()) {
  listen(*line_);
  reopener_ = std::thread([this] {
    reopen();
    std::lock_guard guard(lock_);
    reopenerDone_ = true;
    wake_.notify_all();
  });
}

ReopeningEnd::~ReopeningEnd() {
  std::unique_lock guard(lock_);
  stopping_ = true;
  wake_.notify_all();
  // An open in progress may sit in a connect to a host that does not
  // answer: the wake signal cuts its wait short (EINTR). It is sent until
  // the reopener has gone, as it may come just before the wait begins.
  while (!wake_.wait_for(guard, std::chrono::milliseconds(10), [this] { return reopenerDone_; })) {
    systemHostIo().interruptModemWait(reopener_);
  }
  guard.unlock();
  reopener_.join();
  bool ctsNeverCame = false;
  {
    std::lock_guard machine(kernel_.machineLock());
    ctsNeverCame = upSinceProgrammed_ && !ctsSinceProgrammed_ && !sentSinceProgrammed_;
  }
  if (ctsNeverCame && !ctsRemedy_.empty()) notes_(name_ + ": CTS never came on, so nothing was sent: " + ctsRemedy_);
  line_.reset();
}

void ReopeningEnd::attach(UartSide& uart) {
  uart_ = &uart;
  line_->attach(*this);
}

void ReopeningEnd::transmitCharacter(const Character& character) {
  if (framing_) sentSinceProgrammed_ = true;
  // A dead cable carries nothing: the character is lost, as on the wire.
  if (!dead_ && line_) line_->transmitCharacter(character);
}

void ReopeningEnd::setModemOutputs(const ModemOutputs& outputs) {
  outputs_ = outputs;
  if (!dead_ && line_) line_->setModemOutputs(outputs);
}

void ReopeningEnd::framingChanged(const Framing& framing) {
  if (!framing_) {
    upSinceProgrammed_ = !dead_ && line_ != nullptr;
    ctsSinceProgrammed_ = cts_;
  }
  framing_ = framing;
  if (!dead_ && line_) line_->framingChanged(framing);
}

void ReopeningEnd::receiveCharacter(const Character& character) {
  uart_->receiveCharacter(character);
}

std::size_t ReopeningEnd::arrivalsAhead() { return uart_->arrivalsAhead(); }

std::size_t ReopeningEnd::withdrawArrivals(runtime::Nanos after) {
  return uart_->withdrawArrivals(after);
}

void ReopeningEnd::setModemInputs(const ModemInputs& inputs) {
  cts_ = !dead_ && inputs.cts;
  if (framing_) {
    upSinceProgrammed_ = upSinceProgrammed_ || !dead_;
    ctsSinceProgrammed_ = ctsSinceProgrammed_ || cts_;
  }
  uart_->setModemInputs(dead_ ? ModemInputs{} : inputs);
}

runtime::Nanos ReopeningEnd::quietUntil() { return uart_->quietUntil(); }

bool ReopeningEnd::receiverFull() const { return uart_->receiverFull(); }

void ReopeningEnd::listen(StreamEnd& end) {
  end.setGoneListener([this](const std::string& reason) {
    // The stream has already dropped the inputs it gave.
    dead_ = true;
    {
      std::lock_guard guard(lock_);
      gone_ = reason;
    }
    wake_.notify_all();
  });
}

bool ReopeningEnd::drain() {
  for (;;) {
    runtime::Nanos left = 0;
    {
      std::lock_guard guard(kernel_.machineLock());
      left = line_->heldTime();
    }
    if (left == 0) return true;
    // A receiver held full waits a little longer than the wire time.
    if (!pause(std::chrono::milliseconds(1 + left / 1'000'000))) return false;
  }
}

bool ReopeningEnd::pause(std::chrono::milliseconds delay) {
  std::unique_lock guard(lock_);
  return !wake_.wait_for(guard, delay, [this] { return stopping_; });
}

void ReopeningEnd::reopen() {
  for (;;) {
    std::string reason;
    {
      std::unique_lock guard(lock_);
      wake_.wait(guard, [this] { return stopping_ || gone_.has_value(); });
      if (stopping_) return;
      reason = *gone_;
      gone_.reset();
    }
    notes_(name_ + ": line gone (" + reason + "); reopening it");
    const auto since = std::chrono::steady_clock::now();
    if (!drain()) return;
    std::unique_ptr<StreamEnd> old;
    {
      std::lock_guard guard(kernel_.machineLock());
      old = std::move(line_);
    }
    old.reset();  // its threads call back under the machine lock

    std::string lastFailure;
    for (auto delay = backoff_.first;; delay = std::min(delay * 2, backoff_.longest)) {
      if (!pause(delay)) return;
      std::unique_ptr<StreamEnd> fresh;
      try {
        fresh = open_();
      } catch (const LineError& error) {
        // Each new reason once: a locked port or a refused connection says
        // why the line stays dead, without a note every two seconds.
        if (lastFailure != error.what()) notes_(std::string(error.what()) + "; trying again");
        lastFailure = error.what();
        continue;
      }
      {
        std::lock_guard guard(lock_);
        if (stopping_) return;  // the end is going: nothing to cable the line to
      }
      install(std::move(fresh));
      const std::chrono::duration<double> outage = std::chrono::steady_clock::now() - since;
      char after[32];
      std::snprintf(after, sizeof after, "%.1f s", outage.count());
      notes_(name_ + ": line back after " + after);
      break;
    }
  }
}

void ReopeningEnd::install(std::unique_ptr<StreamEnd> end) {
  listen(*end);
  std::lock_guard guard(kernel_.machineLock());
  // The line as the UART last programmed it, before a byte can pass.
  if (framing_) end->framingChanged(*framing_);
  dead_ = false;
  end->attach(*this);
  if (outputs_) end->setModemOutputs(*outputs_);
  line_ = std::move(end);
}

}  // namespace line
