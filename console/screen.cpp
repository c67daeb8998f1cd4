#include "console/screen.h"

#include <algorithm>

namespace console {

void Screen::clear() {
  cells_.fill(Cell{});
  column_ = 1;
  row_ = 1;
}

void Screen::moveTo(int column, int row) {
  if (column < 1 || column > kColumns || row < 1 || row > kRows) return;
  column_ = column;
  row_ = row;
}

void Screen::clearToEndOfLine() {
  const auto from = cells_.begin() + static_cast<std::ptrdiff_t>(index(column_, row_));
  std::fill(from, from + (kColumns - column_ + 1), Cell{});
}

void Screen::write(std::string_view bytes) {
  for (char c : bytes) {
    const auto byte = static_cast<std::uint8_t>(c);
    switch (byte) {
      case '\n':
        lineFeed();
        break;
      case '\r':
        column_ = 1;
        break;
      case '\a':
        ++bells_;
        break;
      case '\b':
        if (column_ > 1) --column_;
        break;
      default:
        put(byte);
        break;
    }
  }
}

std::string Screen::rowBytes(int row) const {
  std::string bytes(kColumns, ' ');
  for (int column = 1; column <= kColumns; ++column) {
    bytes[static_cast<std::size_t>(column - 1)] = static_cast<char>(cell(column, row).byte);
  }
  return bytes;
}

void Screen::lineFeed() {
  if (row_ < kRows) {
    ++row_;
    return;
  }
  std::copy(cells_.begin() + kColumns, cells_.end(), cells_.begin());
  std::fill(cells_.end() - kColumns, cells_.end(), Cell{});
}

void Screen::put(std::uint8_t byte) {
  cells_[index(column_, row_)] = Cell{byte, kNormalAttribute};
  if (column_ < kColumns) {
    ++column_;
    return;
  }
  column_ = 1;
  lineFeed();
}

}  // namespace console
