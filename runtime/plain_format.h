// printf formatting for the everyday case: text with %s, %d, %u and %%, no
// flags, widths, precisions or length modifiers. The test screen is redrawn
// with such lines after every reading and the log takes one, and the C
// library's general formatter costs more than the drawing.
#pragma once

#include <cstdarg>
#include <cstddef>

namespace runtime {

// Formats into `out`, which has room for `capacity` bytes (no terminator is
// added), and returns the length. Returns -1, having consumed an unknown
// part of `args`, when the format asks for anything beyond those
// conversions, a string argument is null, or the text does not fit: the
// caller then formats with vsnprintf from its own copy of the arguments.
int formatPlain(char* out, std::size_t capacity, const char* format, std::va_list args);

}  // namespace runtime
