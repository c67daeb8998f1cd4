/*
 * Joins a UART to a network port server by putting a ComPortClient between the socket stream and
 * the UART. Bytes read from the socket enter the client through fromHost; its callbacks send data
 * on to the paced UART side, replies to the socket and modem inputs to setInputs. Characters,
 * framing and modem outputs from the UART take the same client the other way.
 */
#include "line/host/rfc2217_end.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <mutex>
#include <utility>

#include "line/host/line_error.h"
#include "line/host/line_name.h"
#include "line/host/tcp_end.h"

namespace line {
namespace {

// How long what the UART sends waits for the server to answer the option:
// ser2net answers at once; one that never does gets the data all the same.
constexpr runtime::Nanos kAnswerWait = runtime::kSecond;

int connectOrRefuse(const std::string& host, std::uint16_t port) {
  try {
    return connectTcp(host, port);
  } catch (const LineError& error) {
    // connectTcp names the line tcp:...; this one is rfc2217:...
    const std::string what = error.what();
    // The colons inside the name have no space after them, so the first ": " starts the reason:
    // "tcp:h:7000: refused" becomes "rfc2217:h:7000: refused". Without one, only the name is left.
    const std::size_t reason = what.find(": ");
    throw LineError(rfc2217LineName(host, port) + what.substr(reason == std::string::npos ? what.size() : reason));
  }
}

}  // namespace

Rfc2217End::Rfc2217End(runtime::HostKernel& kernel, const std::string& host, std::uint16_t port,
                       bool followModemState, Warn warn, HostIo& io)
    : Rfc2217End(kernel, connectOrRefuse(host, port), rfc2217LineName(host, port), followModemState,
                 std::move(warn), io) {}

Rfc2217End::Rfc2217End(runtime::HostKernel& kernel, int socket, std::string name,
                       bool followModemState, Warn warn, HostIo& io)
    : StreamEnd(kernel, io, socket),
      name_(std::move(name)),
      client_(
          {
              [this](const std::uint8_t* data, std::size_t size) { toHost(data, size); },
              [this](const std::uint8_t* data, std::size_t size) { toUart(data, size); },
              [this](const ModemInputs& inputs) { setInputs(inputs); },
              [this, warn = std::move(warn)](const std::string& what) {
                if (warn) warn(name_ + ": " + what);
              },
          },
          followModemState) {
  ::fcntl(socket, F_SETFL, ::fcntl(socket, F_GETFL) | O_NONBLOCK);
  // Each character goes out as the UART sends it, not gathered.
  const int on = 1;
  ::setsockopt(socket, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
}

Rfc2217End::~Rfc2217End() {
  // Goes first, since client_ is destroyed before the base destructor runs and the pump would
  // still feed it.
  stopPump();
  {
    std::lock_guard guard(kernel_.machineLock());
    // The event captures this, so it must not outlive the end.
    kernel_.cancel(answerWait_);
  }
  io_.close(fd_);
}

void Rfc2217End::onStreamStarted() {
  client_.start();
  // An answer does not cancel this event, so stopWaiting is then called too.
  answerWait_ = kernel_.schedule(kernel_.now() + kAnswerWait, [this] {
    answerWait_ = 0;
    client_.stopWaiting();
  });
}

void Rfc2217End::fromHost(const std::uint8_t* data, std::size_t size) {
  client_.received(data, size);
}

void Rfc2217End::transmitCharacter(const Character& character) {
  if (streamEnded()) return;
  client_.sendData(&character.value, 1);
}

void Rfc2217End::setModemOutputs(const ModemOutputs& outputs) { client_.setModemOutputs(outputs); }

void Rfc2217End::framingChanged(const Framing& framing) {
  // The base sets the pace of arrivals; the client only hears of the framing below.
  StreamEnd::framingChanged(framing);
  client_.setFraming(framing);
}

}  // namespace line
