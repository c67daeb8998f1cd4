/*
 * Converts a line's rate, frame and modem lines to and from the codes COM-PORT-OPTION messages
 * carry. The functions keep no state: towards the wire a setting always becomes a non-zero value,
 * while an unlisted parity or stop size code coming off it becomes nullopt, leaving the caller to
 * keep what it had.
 */
#include "line/protocol/com_port.h"

#include <cmath>

namespace line {

using platform::ModemInputs;
using platform::Parity;

std::uint8_t comPortParity(Parity parity) {
  switch (parity) {
    case Parity::None: return 1;
    case Parity::Odd: return 2;
    case Parity::Even: return 3;
    case Parity::Mark: return 4;
    case Parity::Space: return 5;
  }
  return 1;
}

std::optional<Parity> parityFromComPort(std::uint8_t code) {
  switch (code) {
    case 1: return Parity::None;
    case 2: return Parity::Odd;
    case 3: return Parity::Even;
    case 4: return Parity::Mark;
    case 5: return Parity::Space;
    default: return std::nullopt;
  }
}

std::uint8_t comPortStopSize(double stopBits) {
  if (stopBits == 1.5) return 3;
  return stopBits >= 2.0 ? 2 : 1;
}

std::optional<double> stopBitsFromComPort(std::uint8_t code) {
  switch (code) {
    case 1: return 1.0;
    case 2: return 2.0;
    case 3: return 1.5;
    default: return std::nullopt;
  }
}

std::uint32_t comPortBaudRate(double baud) {
  // The test is negated so that a NaN, which fails every comparison, gives 1 as well.
  if (!(baud >= 1.0)) return 1;  // 0 would be a query
  if (baud >= 4294967295.0) return 4294967295u;
  return static_cast<std::uint32_t>(std::lround(baud));
}

std::uint8_t modemStateOf(const ModemInputs& inputs, const ModemInputs& before) {
  std::uint8_t state = 0;
  if (inputs.dcd) state |= kModemStateDcd;
  if (inputs.ri) state |= kModemStateRi;
  if (inputs.dsr) state |= kModemStateDsr;
  if (inputs.cts) state |= kModemStateCts;
  if (inputs.dcd != before.dcd) state |= kModemStateDeltaDcd;
  // RI has a bit for its falling edge only; a rise shows just as the level bit 0x40. For
  // comparison, CTS going on with all else off gives 0x10 | 0x01 = 0x11.
  if (before.ri && !inputs.ri) state |= kModemStateRiTrailingEdge;
  if (inputs.dsr != before.dsr) state |= kModemStateDeltaDsr;
  if (inputs.cts != before.cts) state |= kModemStateDeltaCts;
  return state;
}

ModemInputs modemInputsFrom(std::uint8_t state) {
  ModemInputs inputs;
  inputs.cts = (state & kModemStateCts) != 0;
  inputs.dsr = (state & kModemStateDsr) != 0;
  inputs.dcd = (state & kModemStateDcd) != 0;
  inputs.ri = (state & kModemStateRi) != 0;
  return inputs;
}

}  // namespace line
