// k450sim --pty: the pty's master as the line the far end is cabled to. A
// pty carries bytes at no rate of its own, but the program at its other
// side sets one on it as on a serial port, and the pty keeps it (its two
// sides share one termios). Where that rate is not the far end's, both ways
// garble, as on a wire between ends set to different rates; the frame the
// pty forces to 8 bits without parity, so only the rate tells. It has no
// modem lines: the other side reads CTS, DSR and DCD on whatever the far
// end drives.
#pragma once

#include <memory>

#include "line/host/host_io.h"
#include "line/host/host_tty.h"
#include "platform/serial_line.h"

namespace tools {

class PtyEnd final : public platform::End, private platform::UartSide {
 public:
  // `slave`: a descriptor of the pty's other side, held open by the
  // caller, where the other program's rate is read.
  PtyEnd(std::unique_ptr<line::HostTty> master, int slave, line::HostIo& io = line::systemHostIo());

  void attach(platform::UartSide& uart) override;
  // What the far end sends, read at the rate the other side set.
  void transmitCharacter(const platform::Character& character) override;
  void setModemOutputs(const platform::ModemOutputs& outputs) override;
  // The far end's rate and frame: the pty's until the other side sets its
  // own.
  void framingChanged(const platform::Framing& framing) override;

 private:
  // What the master hands on: characters sent at the other side's rate.
  void receiveCharacter(const platform::Character& character) override;
  std::size_t arrivalsAhead() override { return uart_->arrivalsAhead(); }
  std::size_t withdrawArrivals(runtime::Nanos after) override { return uart_->withdrawArrivals(after); }
  runtime::Nanos quietUntil() override { return uart_->quietUntil(); }
  void setModemInputs(const platform::ModemInputs& inputs) override { uart_->setModemInputs(inputs); }
  bool receiverFull() const override { return uart_->receiverFull(); }

  // The far end's frame at the rate the pty holds now.
  platform::Framing otherSide() const;

  std::unique_ptr<line::HostTty> master_;
  const int slave_;
  line::HostIo& io_;
  platform::Framing framing_;
  platform::UartSide* uart_ = nullptr;
};

}  // namespace tools
