#include "runtime/plain_format.h"

#include <cstring>

namespace runtime {
namespace {

// Appends `text`, if it fits.
bool append(char* out, std::size_t capacity, std::size_t& length, const char* text,
            std::size_t size) {
  if (size > capacity - length) return false;
  std::memcpy(out + length, text, size);
  length += size;
  return true;
}

// The decimal digits of `value`, preceded by a minus sign when `negative`.
bool appendDecimal(char* out, std::size_t capacity, std::size_t& length, unsigned value,
                   bool negative) {
  char digits[12];
  char* first = digits + sizeof digits;
  do {
    *--first = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value != 0);
  if (negative) *--first = '-';
  return append(out, capacity, length, first, static_cast<std::size_t>(digits + sizeof digits - first));
}

}  // namespace

int formatPlain(char* out, std::size_t capacity, const char* format, std::va_list args) {
  std::size_t length = 0;
  for (const char* at = format;;) {
    const char* percent = std::strchr(at, '%');
    const std::size_t literal = percent != nullptr ? static_cast<std::size_t>(percent - at) : std::strlen(at);
    if (!append(out, capacity, length, at, literal)) return -1;
    if (percent == nullptr) return static_cast<int>(length);
    bool fits = false;
    switch (percent[1]) {
      case 's': {
        const char* text = va_arg(args, const char*);
        if (text == nullptr) return -1;
        fits = append(out, capacity, length, text, std::strlen(text));
        break;
      }
      case 'd': {
        const int value = va_arg(args, int);
        // The magnitude in unsigned arithmetic, so that INT_MIN needs no
        // special case.
        const unsigned magnitude = value < 0 ? 0u - static_cast<unsigned>(value) : static_cast<unsigned>(value);
        fits = appendDecimal(out, capacity, length, magnitude, value < 0);
        break;
      }
      case 'u':
        fits = appendDecimal(out, capacity, length, va_arg(args, unsigned), false);
        break;
      case '%':
        fits = append(out, capacity, length, "%", 1);
        break;
      default:
        return -1;
    }
    if (!fits) return -1;
    at = percent + 2;
  }
}

}  // namespace runtime
