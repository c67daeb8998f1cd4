// The pause argument: seconds on the command line to processor-clock ticks.
#pragma once

#include <cstdint>

// atof(argument) seconds times 18.2, multiplied in x87 extended precision
// and truncated toward zero. A count beyond the signed 32-bit range
// saturates; a text that is not a number gives 0.
std::int32_t pauseTicks(const char* argument);
