#include "line/host/stream_end.h"

#include <mutex>

namespace line {
namespace {

// Bytes held between the host and the UART: a burst of several 16-byte
// FIFOs' worth, and a ceiling that leaves the rest in the host's own buffers
// (and so, on a real line, eventually stops the sender).
constexpr std::size_t kHeldBytes = 16 * 1024;

}  // namespace

StreamEnd::StreamEnd(runtime::HostKernel& kernel, HostIo& io, int fd)
    : kernel_(kernel), io_(io), fd_(fd), pacer_(kernel, kHeldBytes, [this] {
        if (pump_) pump_->wake();
      }) {}

StreamEnd::~StreamEnd() { stopPump(); }

void StreamEnd::stopPump() {
  std::lock_guard guard(kernel_.machineLock());
  pump_.reset();
}

void StreamEnd::attach(UartSide& uart) {
  uart_ = &uart;
  pacer_.attach(uart);
  uart.setModemInputs(inputs_);
  FdPump::Handlers handlers;
  handlers.room = [this] { return pacer_.room(); };
  handlers.received = [this](const std::uint8_t* data, std::size_t size, runtime::Nanos arrived) {
    arrived_ = arrived;
    fromHost(data, size);
  };
  handlers.quietUntil = [this] { return pacer_.quietUntil(); };
  handlers.ended = [this](const std::string& reason) { ended(reason); };
  if (sendingDoneListener_) handlers.readEnded = [this] { sendingDoneListener_(); };
  pump_ = std::make_unique<FdPump>(kernel_, io_, fd_, std::move(handlers));
  onStreamStarted();
}

void StreamEnd::transmitCharacter(const Character& character) { toHost(&character.value, 1); }

void StreamEnd::toUart(const std::uint8_t* data, std::size_t size) { pacer_.push(data, size, arrived_); }

void StreamEnd::toHost(const std::uint8_t* data, std::size_t size) {
  if (ended_ || !pump_) return;
  pump_->send(data, size);
}

void StreamEnd::framingChanged(const Framing& framing) { pacer_.setFraming(framing); }

void StreamEnd::setInputs(const ModemInputs& inputs) {
  if (ended_ || inputs == inputs_) return;
  inputs_ = inputs;
  if (uart_ != nullptr) uart_->setModemInputs(inputs);
}

void StreamEnd::ended(const std::string& reason) {
  if (ended_) return;
  setInputs(ModemInputs{});
  ended_ = true;
  onStreamEnded();
  if (goneListener_) goneListener_(reason);
}

}  // namespace line
