// Hands bytes from the host to the UART at the wire rate of the UART's
// framing, each at the later of its arrival and the end of the character
// before it (a peer that paces its own writes costs one wire time, not
// two), and holds the rest outside it: a USB adapter or a socket delivers
// a packet of bytes at once, which would overrun a 16-byte FIFO that a real
// wire fills one character time after another. An overrun then happens only
// when the driver really fails to drain.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <string>

#include "platform/serial_line.h"
#include "runtime/host_kernel.h"

namespace line {

using platform::Framing;
using platform::UartSide;

class RxPacer {
 public:
  // `roomFreed` is called (machine lock held) when a full buffer has room
  // again, so that the reader can take more from the host.
  RxPacer(runtime::HostKernel& kernel, std::size_t capacity, std::function<void()> roomFreed);
  // Takes the machine lock: the caller must not hold it.
  ~RxPacer();
  RxPacer(const RxPacer&) = delete;
  RxPacer& operator=(const RxPacer&) = delete;

  // The calls below are made with the machine lock held.
  void attach(UartSide& uart) { uart_ = &uart; }
  void setFraming(const Framing& framing) { framing_ = framing; }
  const Framing& framing() const { return framing_; }
  // Takes at most room() bytes, which reached the host at `arrived` or,
  // read in a run, at the earliest then; returns how many it took.
  std::size_t push(const std::uint8_t* data, std::size_t size, runtime::Nanos arrived);
  // Until when the host may be left unread (see UartSide::quietUntil); 0:
  // read at once.
  runtime::Nanos quietUntil() const;
  std::size_t room() const { return capacity_ - held_.size(); }
  std::size_t held() const { return held_.size(); }
  std::string heldBytes() const;

 private:
  struct Held {
    std::uint8_t value;
    runtime::Nanos arrived;  // when it reached the host
  };

  void schedule(runtime::Nanos due);
  void handOver(runtime::Nanos now);
  runtime::Nanos nextDue(runtime::Nanos arrived, runtime::Nanos now, runtime::Nanos time) const;

  runtime::HostKernel& kernel_;
  const std::size_t capacity_;
  std::function<void()> roomFreed_;
  UartSide* uart_ = nullptr;
  Framing framing_;
  std::deque<Held> held_;
  runtime::Kernel::EventId pending_ = 0;
  runtime::Nanos lastDue_ = 0;  // when the previous character's stop bit ended
  runtime::Nanos fullSince_ = -1;  // since when the receiver has been full, or -1
};

}  // namespace line
