#include "console/screen.h"

#include <algorithm>
#include <bit>
#include <cstring>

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
// True when some byte of `word` is below 14, where every control byte is:
// exact for the lowest such byte, and all a quick scan needs.
bool anyBelowFourteen(std::uint64_t word) {
  constexpr std::uint64_t kOnes = 0x0101010101010101ull;
  return ((word - kOnes * 14) & ~word & kOnes * 0x80) != 0;
}

// Four bytes as four cells of the normal attribute, byte first in each.
std::uint64_t cellsOf(std::uint32_t four) {
  std::uint64_t spread = four;
  spread = (spread | spread << 16) & 0x0000FFFF0000FFFFull;
  spread = (spread | spread << 8) & 0x00FF00FF00FF00FFull;
  constexpr std::uint64_t kAttributes = std::uint64_t{kNormalAttribute} * 0x0100010001000100ull;
  return spread | kAttributes;
}

// Shows bytes[at, stop) up to the first control byte, from `cell` on, and
// returns where it stopped: eight bytes at a time while none can be a
// control, as the test screen is redrawn after every reading.
std::size_t showRun(const char* bytes, std::size_t at, std::size_t stop, Cell* cell) {
  static_assert(sizeof(Cell) == 2 && std::endian::native == std::endian::little);
  const std::size_t from = at;
  for (; at + 8 <= stop; at += 8) {
    std::uint64_t word;
    std::memcpy(&word, bytes + at, sizeof word);
    if (anyBelowFourteen(word)) break;
    const std::uint64_t cells[2] = {cellsOf(static_cast<std::uint32_t>(word)),
                                    cellsOf(static_cast<std::uint32_t>(word >> 32))};
    std::memcpy(cell + (at - from), cells, sizeof cells);
  }
  for (; at < stop && !isControl(bytes[at]); ++at) {
    cell[at - from] = Cell{static_cast<std::uint8_t>(bytes[at]), kNormalAttribute};
  }
  return at;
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
    const std::size_t from = at;
    at = showRun(bytes.data(), at, stop, &cells_[index(column_, row_)]);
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
