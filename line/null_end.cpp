/*
 * Sets the modem inputs once, on attach, and keeps no reference.
 */
#include "line/null_end.h"

namespace line {

void NullEnd::attach(UartSide& uart) { uart.setModemInputs(ModemInputs{}); }

}  // namespace line
