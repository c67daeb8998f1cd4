/*
 * Formats bytes as a hex dump, building each row from its offset, sixteen hex columns and the same
 * bytes as text; empty input gives an empty string.
 */
#include "tools/k450sim/hex_rows.h"

#include <cstdio>

namespace tools {

namespace {
constexpr std::size_t kPerRow = 16;
}  // namespace

std::string hexRows(std::string_view bytes) {
  std::string rows;
  for (std::size_t at = 0; at < bytes.size(); at += kPerRow) {
    const std::string_view row = bytes.substr(at, kPerRow);
    char offset[24];
    std::snprintf(offset, sizeof offset, "  %04zX ", at);
    rows += offset;
    for (std::size_t i = 0; i < kPerRow; ++i) {
      if (i < row.size()) {
        char hex[4];
        // Without the cast, a signed char of 0xFF would widen to FFFFFFFF and overrun the three
        // characters there is room for.
        std::snprintf(hex, sizeof hex, " %02X", static_cast<unsigned char>(row[i]));
        rows += hex;
      } else {
        rows += "   ";  // a short last row keeps its text column in line
      }
    }
    rows += "  ";
    for (unsigned char c : row) rows += c >= 0x20 && c < 0x7F ? static_cast<char>(c) : '.';
    rows += '\n';
  }
  return rows;
}

}  // namespace tools
