/*
 * Sets the modem inputs once, at attach, and keeps no UART.
 */
#include "line/simulated/null_end.h"

namespace line {

using platform::ModemInputs;

void NullEnd::attach(UartSide& uart) { uart.setModemInputs(ModemInputs{}); }

}  // namespace line
