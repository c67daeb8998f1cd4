// Cables the simulated instrument to a host stream end, back to back, as a
// null-modem cable would: each side's characters reach the other, the
// instrument's CTS and DSR outputs become our RTS and DTR on the host line,
// and the host's CTS and DSR (the other program's RTS and DTR) are what the
// instrument sees of its peer. The host line runs at the instrument's own
// rate and frame.
#pragma once

#include <functional>

#include "platform/serial_line.h"

namespace tools {

class Bridge {
 public:
  // `lineGone` is called (machine lock held) when the host line's inputs
  // all drop: the peer has gone. Attaches both ends; machine lock held.
  Bridge(platform::End& instrument, const platform::Framing& framing, platform::End& host,
         std::function<void()> lineGone);
  Bridge(const Bridge&) = delete;
  Bridge& operator=(const Bridge&) = delete;

 private:
  // What the instrument drives, passed to the host line.
  class InstrumentSide final : public platform::UartSide {
   public:
    explicit InstrumentSide(platform::End& host) : host_(host) {}
    void receiveCharacter(const platform::Character& character) override;
    void setModemInputs(const platform::ModemInputs& inputs) override;

   private:
    platform::End& host_;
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
