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
  // A copy from a blank row, which is one block move; the test screen
  // clears two rows after every reading.
  static const std::array<Cell, kColumns> kBlankRow{};
  std::copy_n(kBlankRow.begin(), kColumns - column_ + 1,
              cells_.begin() + static_cast<std::ptrdiff_t>(index(column_, row_)));
}

namespace {
// The bytes the screen acts on rather than shows.
bool isControl(char c) {
  constexpr std::uint32_t kControls = 1u << '\a' | 1u << '\b' | 1u << '\n' | 1u << '\r';
  const auto byte = static_cast<std::uint8_t>(c);
  return byte < 32 && ((kControls >> byte) & 1u) != 0;
}
}  // namespace

void Screen::write(std::string_view bytes) {
  std::size_t at = 0;
  while (at < bytes.size()) {
    switch (bytes[at]) {
      case '\n':
        lineFeed();
        ++at;
        continue;
      case '\r':
        column_ = 1;
        ++at;
        continue;
      case '\a':
        ++bells_;
        ++at;
        continue;
      case '\b':
        if (column_ > 1) --column_;
        ++at;
        continue;
      default:
        break;
    }
    // Shown bytes go in a run at a time, up to the end of the row: the
    // test screen is redrawn after every reading.
    const std::size_t room = static_cast<std::size_t>(kColumns - column_ + 1);
    const std::size_t stop = std::min(bytes.size(), at + room);
    Cell* cell = &cells_[index(column_, row_)];
    const std::size_t from = at;
    for (; at < stop && !isControl(bytes[at]); ++at) {
      cell[at - from] = Cell{static_cast<std::uint8_t>(bytes[at]), kNormalAttribute};
    }
    const std::size_t run = at - from;
    if (run < room) {
      column_ += static_cast<int>(run);
    } else {
      column_ = 1;
      lineFeed();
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

}  // namespace console
