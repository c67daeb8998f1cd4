// What the tty and TCP ends share: a host stream read on the machine thread
// and paced into the UART, characters from the UART queued for the host,
// and the modem inputs dropped when the stream goes.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <utility>

#include "line/host/fd_pump.h"
#include "line/host/host_io.h"
#include "line/host/rx_pacer.h"
#include "platform/serial_line.h"
#include "runtime/host_kernel.h"

namespace line {

using platform::Character;
using platform::End;
using platform::Framing;
using platform::ModemInputs;
using platform::UartSide;

class StreamEnd : public End {
 public:
  ~StreamEnd() override;

  // The stream is served from here, once the UART is known.
  void attach(UartSide& uart) override;
  void transmitCharacter(const Character& character) override;
  void framingChanged(const Framing& framing) override;

  // How long what the host has delivered and the UART not yet taken needs
  // on the wire. Machine lock held.
  runtime::Nanos heldTime() const {
    return static_cast<runtime::Nanos>(pacer_.held()) * pacer_.framing().characterTime();
  }

  // Those bytes. Machine lock held.
  std::string heldBytes() const { return pacer_.heldBytes(); }
  // Why a stream that has gone cannot come back, so that nothing should
  // try to open it again; empty where it may.
  virtual std::string goneForGood() const { return {}; }

  // Called (machine lock held, on the machine thread) once when the stream
  // has gone, with the reason ("hung up", "Connection reset by peer"),
  // after the modem inputs have dropped. Set before attach.
  void setGoneListener(std::function<void(const std::string& reason)> listener) {
    goneListener_ = std::move(listener);
  }
  // Set before attach: a peer that shuts its side down (a socket's end of
  // file) does not end the stream, which still carries what goes to the
  // peer; `listener` is called (machine lock held, on the machine thread) once
  // when that happens.
  void setSendingDoneListener(std::function<void()> listener) {
    sendingDoneListener_ = std::move(listener);
  }
  // Whether bytes for the host wait to be written. Machine lock held.
  bool sending() const { return pump_ && pump_->sending(); }

 protected:
  // Takes `fd` (non-blocking) but does not close it: the subclass does, after
  // putting the device back as it found it.
  StreamEnd(runtime::HostKernel& kernel, HostIo& io, int fd);

  // Machine lock held.
  void setInputs(const ModemInputs& inputs);
  // Bytes from the host, machine lock held: at most as many as arrived go
  // on to the UART (an end that decodes a protocol passes on fewer).
  virtual void fromHost(const std::uint8_t* data, std::size_t size) { toUart(data, size); }
  void toUart(const std::uint8_t* data, std::size_t size);
  // Queues bytes for the host, machine lock held. Dropped once the stream
  // has ended.
  void toHost(const std::uint8_t* data, std::size_t size);
  // Called (machine lock held) once the stream is being read and written:
  // what an end says first goes from here.
  virtual void onStreamStarted() {}
  bool streamEnded() const { return ended_; }
  // Called (machine lock held) once when the stream has gone, after the
  // modem inputs have dropped.
  virtual void onStreamEnded() {}

  // Stops serving the stream; a subclass calls it first in its destructor.
  // Machine lock not held.
  void stopPump();

  runtime::HostKernel& kernel_;
  HostIo& io_;
  const int fd_;

 private:
  void ended(const std::string& reason);

  RxPacer pacer_;
  runtime::Nanos arrived_ = 0;  // of the bytes fromHost is handling
  UartSide* uart_ = nullptr;
  ModemInputs inputs_;
  bool ended_ = false;
  std::function<void(const std::string& reason)> goneListener_;
  std::function<void()> sendingDoneListener_;
  std::unique_ptr<FdPump> pump_;
};

}  // namespace line
