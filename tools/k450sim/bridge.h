// Cables the simulated instrument to a host stream end, back to back, as a
// null-modem cable would: each side's characters reach the other, the
// instrument's CTS and DSR outputs become our RTS and DTR on the host line,
// and the host's CTS and DSR (the other program's RTS and DTR) are what the
// instrument sees of its peer. The host line runs at the instrument's own
// rate and frame.
#pragma once

#include <cstddef>
#include <deque>
#include <functional>

#include "platform/serial_line.h"
#include "runtime/host_kernel.h"

namespace tools {

// How what the instrument sends reaches the host line: each character as
// its stop bit ends (bytes 0), or in chunks of at most `bytes` every
// `interval`, as a USB adapter hands a reader what it has gathered.
struct Delivery {
  std::size_t bytes = 0;
  runtime::Nanos interval = runtime::kMillisecond;
};

class Bridge {
 public:
  // `lineGone` is called (machine lock held) when the host line's inputs
  // all drop: the peer has gone. Attaches both ends; machine lock held.
  Bridge(runtime::HostKernel& kernel, platform::End& instrument, const platform::Framing& framing,
         platform::End& host, Delivery delivery, std::function<void()> lineGone);
  // Drops what is still gathered for the host line and sends nothing
  // more to it: before the host end goes. Machine lock held.
  void stopSending() { instrumentSide_.stop(); }
  Bridge(const Bridge&) = delete;
  Bridge& operator=(const Bridge&) = delete;

 private:
  // What the instrument drives, passed to the host line.
  class InstrumentSide final : public platform::UartSide {
   public:
    InstrumentSide(runtime::HostKernel& kernel, platform::End& host, Delivery delivery)
        : kernel_(kernel), host_(host), delivery_(delivery) {}
    void stop();
    void receiveCharacter(const platform::Character& character) override;
    void setModemInputs(const platform::ModemInputs& inputs) override;

   private:
    void deliverChunk();

    runtime::HostKernel& kernel_;
    platform::End& host_;
    const Delivery delivery_;
    std::deque<platform::Character> gathered_;
    runtime::Kernel::EventId pending_ = 0;
    bool stopped_ = false;
  };
  // What the host line delivers, passed to the instrument.
  class HostSide final : public platform::UartSide {
   public:
    HostSide(platform::End& instrument, std::function<void()> lineGone)
        : instrument_(instrument), lineGone_(std::move(lineGone)) {}
    void receiveCharacter(const platform::Character& character) override;
    void setModemInputs(const platform::ModemInputs& inputs) override;

   private:
    platform::End& instrument_;
    std::function<void()> lineGone_;
  };

  InstrumentSide instrumentSide_;
  HostSide hostSide_;
};

}  // namespace tools
