// A UART stand-in for driving a line end on a simulation kernel: it sends
// characters back to back at its own framing and records what it gets.
#pragma once

#include <string>
#include <vector>

#include "platform/serial_line.h"
#include "runtime/sim_kernel.h"

namespace line::testing {

using platform::ModemInputs;

class FakeUart final : public UartSide {
 public:
  struct Arrival {
    runtime::Nanos at;
    Character character;
  };

  FakeUart(runtime::SimKernel& kernel, End& end, Framing framing)
      : kernel_(kernel), end_(end), framing_(framing) {
    end_.attach(*this);
  }

  // A character handed over ahead is recorded at once, with its end.
  void receiveCharacter(const Character& character) override {
    arrivals.push_back({character.end != 0 ? character.end : kernel_.now(), character});
  }
  std::size_t arrivalsAhead() override { return ahead; }
  std::size_t withdrawArrivals(runtime::Nanos after) override {
    std::size_t withdrawn = 0;
    for (; !arrivals.empty() && arrivals.back().at > after; arrivals.pop_back()) ++withdrawn;
    return withdrawn;
  }
  void setModemInputs(const ModemInputs& modem) override { inputs = modem; }

  // Sends `text` from now on; each character reaches the end when its stop
  // bit ends. Returns when the last one will have arrived.
  runtime::Nanos send(const std::string& text) {
    runtime::Nanos at = std::max(kernel_.now(), lineFree_);
    for (char c : text) {
      at += framing_.characterTime();
      Character character;
      character.value = static_cast<std::uint8_t>(c);
      character.framing = framing_;
      kernel_.schedule(at, [this, character] { end_.transmitCharacter(character); });
    }
    lineFree_ = at;
    return at;
  }

  void setRts(bool rts) { end_.setModemOutputs(ModemOutputs{true, rts}); }

  std::string received() const {
    std::string text;
    for (const auto& arrival : arrivals) text += static_cast<char>(arrival.character.value);
    return text;
  }

  ModemInputs inputs;
  std::vector<Arrival> arrivals;
  std::size_t ahead = 0;  // what arrivalsAhead() answers

 private:
  runtime::SimKernel& kernel_;
  End& end_;
  Framing framing_;
  runtime::Nanos lineFree_ = 0;
};

}  // namespace line::testing
