// A serial line between a UART and whatever is at the other end of its cable.
//
// Characters travel with the framing they were sent with; an end whose own
// framing differs sees garbage and framing errors, as on a real cable. Each
// side paces what it sends at its own wire rate and hands a character over
// at the end of its stop bit. The modem lines run both ways: our DTR and RTS
// to the peer, the peer's lines to our CTS, DSR, DCD and RI.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "runtime/time.h"

namespace platform {

enum class Parity : std::uint8_t { None, Odd, Even, Mark, Space };

struct Framing {
  double baud = 9600.0;  // 115200 / divisor on the UART side
  int dataBits = 8;      // 5..8
  Parity parity = Parity::None;
  double stopBits = 1.0;  // 1, 1.5 or 2

  // Start bit, data bits, parity bit and stop bits.
  double bitsPerCharacter() const {
    return 1.0 + dataBits + (parity == Parity::None ? 0.0 : 1.0) + stopBits;
  }
  runtime::Nanos characterTime() const {
    return static_cast<runtime::Nanos>(bitsPerCharacter() * 1e9 / baud + 0.5);
  }
  // Whether a receiver set to `other` reads these characters correctly:
  // same frame, and rates within the few percent a UART tolerates.
  bool compatibleWith(const Framing& other) const;
};

struct Character {
  std::uint8_t value = 0;
  Framing framing;
  bool framingError = false;  // set by a receiver that could not frame it
  bool lineBreak = false;
  // When its stop bit ends, on the machine's clock; 0: as it is handed over.
  // In host mode an event may run late, and the wire's own time keeps a
  // late event from moving everything that follows from it.
  runtime::Nanos end = 0;
};

struct ModemInputs {  // what the UART sees on its MSR inputs
  bool cts = false;
  bool dsr = false;
  bool dcd = false;
  bool ri = false;
  bool operator==(const ModemInputs&) const = default;
};

struct ModemOutputs {  // what the UART drives from MCR
  bool dtr = false;
  bool rts = false;
  bool operator==(const ModemOutputs&) const = default;
};

// The UART's side of a line, as the far end drives it.
class UartSide {
 public:
  virtual ~UartSide() = default;
  // A character has arrived: its stop bit has just ended, or, for a side
  // that takes characters ahead of their time, ends at `character.end`.
  virtual void receiveCharacter(const Character& character) = 0;
  // A run handed over ahead at once, in order: as receiveCharacter() for
  // each, which a side may do with less work.
  virtual void receiveRun(std::span<const Character> run) {
    for (const Character& character : run) receiveCharacter(character);
  }
  // How many characters, sent back to back from now on, may be handed over
  // ahead of their time: the last of them is the first that may need the
  // driver's attention. 0: none, hand each over as its stop bit ends.
  // Handing a run over at once spares a host thread a wake-up for every
  // character.
  virtual std::size_t arrivalsAhead() { return 0; }
  // Takes back the characters handed over ahead that end after `after`
  // (the sender has stopped before starting them); returns how many.
  virtual std::size_t withdrawArrivals(runtime::Nanos /*after*/) { return 0; }
  // Until when characters that arrive from now on, one a character time
  // apart, cannot raise the interrupt output: a far end that reads its host
  // may leave them unread until then and hand them over as if each had
  // come at the wire rate, reading a run at once instead of waking for
  // each character. 0: hand each over as it comes.
  virtual runtime::Nanos quietUntil() { return 0; }
  virtual void setModemInputs(const ModemInputs& inputs) = 0;
  // Whether a character handed over now would overrun the receiver. An end
  // that buffers outside the UART may hold back briefly while it is: on a
  // host, a late interrupt thread is the host's hiccup, not the driver's.
  virtual bool receiverFull() const { return false; }
};

// The far end of a line, as the UART drives it. Calls come from device code:
// in host mode on the machine thread with the machine lock held.
class End {
 public:
  virtual ~End() = default;
  // Called once when the end is cabled to a UART, before any other call;
  // the end may set the modem inputs from here on.
  virtual void attach(UartSide& uart) = 0;
  // A character has left the UART: its stop bit has just ended.
  virtual void transmitCharacter(const Character& character) = 0;
  virtual void setModemOutputs(const ModemOutputs& outputs) = 0;
  // The UART's divisor or line control has changed and settled.
  virtual void framingChanged(const Framing& /*framing*/) {}
};

}  // namespace platform
