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
#include "runtime/kernel.h"

namespace tools {

// How what the instrument sends reaches the host line: each character as
// its stop bit ends (bytes 0), or, as a USB adapter hands a reader what it
// has gathered, at ticks every `interval` (on the kernel's clock, from 0)
// in chunks of at most `bytes`, each carrying the characters whose stop bit
// has ended by then. With `ahead` (bytes 0), each run the instrument hands
// over goes in one write as its first character's stop bit ends, the rest
// ahead of their own: for a reader that paces what it takes to the wire
// rate itself, which then sees each character at its wire time, at the
// cost of one write and one wake-up a run rather than one a character.
// What has been written is not taken back when the instrument holds back
// (its CTS dropped), as a transmitter's FIFO goes on sending.
struct Delivery {
  std::size_t bytes = 0;
  runtime::Nanos interval = runtime::kMillisecond;
  bool ahead = false;
};

class Bridge {
 public:
  // `lineGone` is called (machine lock held) when the host line's inputs
  // all drop: the peer has gone. Attaches both ends; machine lock held.
  Bridge(runtime::Kernel& kernel, platform::End& instrument, const platform::Framing& framing,
         platform::End& host, Delivery delivery, std::function<void()> lineGone);
  // Drops what is still held for the host line and sends nothing more to
  // it: before the host end goes. Machine lock held.
  void stopSending() { instrumentSide_.stop(); }
  Bridge(const Bridge&) = delete;
  Bridge& operator=(const Bridge&) = delete;

 private:
  // What the instrument drives, passed to the host line. It takes a reply
  // ahead with each character's wire time and writes each when that time
  // comes, so that a late wake-up delays one write, not every one after
  // it: the line keeps the wire's own timeline.
  class InstrumentSide final : public platform::UartSide {
   public:
    InstrumentSide(runtime::Kernel& kernel, platform::End& host, Delivery delivery)
        : kernel_(kernel), host_(host), delivery_(delivery) {}
    void stop();
    void receiveCharacter(const platform::Character& character) override;
    std::size_t arrivalsAhead() override { return kHeldAhead; }
    std::size_t withdrawArrivals(runtime::Nanos after) override;
    void setModemInputs(const platform::ModemInputs& inputs) override;

   private:
    // A long reply goes in runs of this many, each an event of the
    // instrument's; nothing here needs a driver to drain it.
    static constexpr std::size_t kHeldAhead = 256;

    runtime::Nanos dueOf(runtime::Nanos end) const;
    void scheduleFront(runtime::Nanos notBefore);
    void deliver(runtime::Nanos at);

    runtime::Kernel& kernel_;
    platform::End& host_;
    const Delivery delivery_;
    std::deque<platform::Character> held_;  // in wire order
    runtime::Kernel::EventId pending_ = 0;
    runtime::Nanos lastTick_ = -1;  // the latest tick a chunk went at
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
