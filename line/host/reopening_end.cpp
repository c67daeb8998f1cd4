#include "line/host/reopening_end.h"

#include <algorithm>
#include <cstdio>
#include <utility>

#include "line/host/line_error.h"

namespace line {

using platform::ModemOutputs;

namespace {

constexpr std::size_t kShownBytes = 32;

// Bytes as the instrument's journal shows them: between double quotes,
// controls and bytes from 0x7F escaped, "..." after the first kShownBytes.
std::string quoted(const std::string& bytes, std::size_t count) {
  std::string text = "\"";
  for (const char c : bytes) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '\r') {
      text += "\\r";
    } else if (c == '\n') {
      text += "\\n";
    } else if (c == '\\' || c == '"') {
      text += std::string("\\") + c;
    } else if (byte < 0x20 || byte >= 0x7F) {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02X", byte);
      text += hex;
    } else {
      text += c;
    }
  }
  return text + (count > bytes.size() ? "...\"" : "\"");
}

std::string countOf(std::size_t count) { return std::to_string(count) + (count == 1 ? " byte" : " bytes"); }

}  // namespace

void ReopeningEnd::Bytes::add(std::uint8_t value) {
  if (shown.size() < kShownBytes) shown += static_cast<char>(value);
  ++count;
}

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
  if (heard_.count > 0) {  // a new exchange
    sent_.clear();
    heard_.clear();
  }
  sent_.add(character.value);
  // A dead cable carries nothing: the character is lost, as on the wire.
  if (!dead_ && line_) {
    line_->transmitCharacter(character);
  } else {
    lost_.add(character.value);
  }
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
  heard_.add(character.value);
  lastHeard_ = static_cast<char>(character.value);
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
  end.setGoneListener([this, &end](const std::string& reason) {
    // The stream has already dropped the inputs it gave.
    dead_ = true;
    lost_.clear();
    Gone gone{reason + ")" + inFlight(end), end.goneForGood()};
    {
      std::lock_guard guard(lock_);
      gone_ = std::move(gone);
    }
    wake_.notify_all();
  });
}

// The replies end in LF: bytes heard since the UART last sent that do not
// are a reply the outage cut short (what the host holds still reaches the
// UART; what the far end had yet to send is lost). A request with nothing
// heard after it may have its reply lost whole.
std::string ReopeningEnd::inFlight(const StreamEnd& end) const {
  if (!sayInFlight_) return {};
  Bytes heard = heard_;
  const std::string held = end.heldBytes();
  for (const char c : held) heard.add(static_cast<std::uint8_t>(c));
  const char last = held.empty() ? lastHeard_ : held.back();
  if (heard.count > 0 && last != '\n') {
    return " " + countOf(heard.count) + " into a reply (" + quoted(heard.shown, heard.count) + "), the rest lost";
  }
  if (heard.count == 0 && sent_.count > 0) return " before a reply to " + quoted(sent_.shown, sent_.count) + " came";
  return {};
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
    Gone gone;
    {
      std::unique_lock guard(lock_);
      wake_.wait(guard, [this] { return stopping_ || gone_.has_value(); });
      if (stopping_) return;
      gone = std::move(*gone_);
      gone_.reset();
    }
    if (!gone.forGood.empty()) {
      notes_(name_ + ": line gone (" + gone.reason + "; " + gone.forGood);
      return;
    }
    notes_(name_ + ": line gone (" + gone.reason + "; reopening it");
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
      std::string lost;
      {
        std::lock_guard guard(kernel_.machineLock());
        if (lost_.count > 0) lost = "; " + countOf(lost_.count) + " sent meanwhile lost (" + quoted(lost_.shown, lost_.count) + ")";
        lost_.clear();
      }
      notes_(name_ + ": line back after " + after + lost);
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
