#include "runtime/plain_format.h"

#include <cstring>

namespace runtime {
namespace {

// Copies `size` bytes. Most pieces of a format are empty (it starts or
// ends with a conversion) or short, and those cost no call: blocks of fixed
// size, overlapping, which the compiler copies inline.
void copyPiece(char* to, const char* from, std::size_t size) {
  if (size > 16) {
    std::memcpy(to, from, size);
  } else if (size >= 8) {
    std::memcpy(to, from, 8);
    std::memcpy(to + size - 8, from + size - 8, 8);
  } else if (size >= 4) {
    std::memcpy(to, from, 4);
    std::memcpy(to + size - 4, from + size - 4, 4);
  } else if (size != 0) {
    to[0] = from[0];
    to[size / 2] = from[size / 2];
    to[size - 1] = from[size - 1];
  }
}

// Appends `text`, if it fits.
bool append(char* out, std::size_t capacity, std::size_t& length, const char* text,
            std::size_t size) {
  if (size > capacity - length) return false;
  copyPiece(out + length, text, size);
  length += size;
  return true;
}

// The decimal digits of `value`, preceded by a minus sign when `negative`,
// ending at `end`; returns where they start.
char* decimal(char* end, unsigned value, bool negative) {
  char* first = end;
  do {
    *--first = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value != 0);
  if (negative) *--first = '-';
  return first;
}

}  // namespace

int formatPlain(char* out, std::size_t capacity, const char* format, std::va_list args) {
  std::size_t length = 0;
  // A piece at a time, a literal run or a conversion, all appended in one
  // place so that the copy is inline.
  for (const char* at = format;;) {
    char digits[12];
    const char* piece = at;
    std::size_t size = 0;
    if (*at != '%') {
      const char* percent = ::strchrnul(at, '%');
      size = static_cast<std::size_t>(percent - at);
      at = percent;
    } else {
      switch (at[1]) {
        case 's':
          piece = va_arg(args, const char*);
          if (piece == nullptr) return -1;
          size = std::strlen(piece);
          break;
        case 'd': {
          const int value = va_arg(args, int);
          // The magnitude in unsigned arithmetic, so that INT_MIN needs no
          // special case.
          const unsigned magnitude = value < 0 ? 0u - static_cast<unsigned>(value) : static_cast<unsigned>(value);
          piece = decimal(digits + sizeof digits, magnitude, value < 0);
          size = static_cast<std::size_t>(digits + sizeof digits - piece);
          break;
        }
        case 'u':
          piece = decimal(digits + sizeof digits, va_arg(args, unsigned), false);
          size = static_cast<std::size_t>(digits + sizeof digits - piece);
          break;
        case '%':
          size = 1;
          break;
        default:
          return -1;
      }
      at += 2;
    }
    if (!append(out, capacity, length, piece, size)) return -1;
    if (*at == '\0') return static_cast<int>(length);
  }
}

}  // namespace runtime
