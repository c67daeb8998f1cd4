#include "platform/serial_line.h"

#include <cmath>

namespace platform {

namespace {
// A receiver samples each bit at its middle, timed from the start bit's
// edge; by the last data bit a rate error above a few percent has moved the
// sample into the neighbouring bit.
constexpr double kRateTolerance = 0.03;
}  // namespace

bool Framing::compatibleWith(const Framing& other) const {
  if (dataBits != other.dataBits || parity != other.parity) return false;
  // Stop bits are not compared: a receiver checks only the first one, so
  // two stop bits read fine at one and one is read as a short idle gap.
  return std::abs(baud - other.baud) <= kRateTolerance * other.baud;
}

}  // namespace platform
