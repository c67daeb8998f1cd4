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

// The high bit of each byte of `word` below 14, where every control byte
// is: exact up to the lowest such byte, which is all a scan needs.
std::uint64_t belowFourteen(std::uint64_t word) {
  constexpr std::uint64_t kOnes = 0x0101010101010101ull;
  return (word - kOnes * 14) & ~word & kOnes * 0x80;
}

std::uint64_t wordAt(const char* bytes) {
  std::uint64_t word;
  std::memcpy(&word, bytes, sizeof word);
  return word;
}

// How many of bytes[0, length) come before the first control byte: eight
// at a time, the last eight overlapping what is already known to be shown.
std::size_t shownRun(const char* bytes, std::size_t length) {
  static_assert(std::endian::native == std::endian::little);
  std::size_t at = 0;
  for (; at + 8 <= length; at += 8) {
    if (const std::uint64_t low = belowFourteen(wordAt(bytes + at)); low != 0) {
      at += static_cast<std::size_t>(std::countr_zero(low)) / 8;
      break;
    }
  }
  if (at + 8 > length && at < length && length >= 8) {
    // Bytes before `at` are all 14 or above, so the lowest marked byte is
    // at or after it.
    const std::size_t last = length - 8;
    const std::uint64_t low = belowFourteen(wordAt(bytes + last));
    at = low == 0 ? length : last + static_cast<std::size_t>(std::countr_zero(low)) / 8;
  }
  // A low byte that is shown (a tab, a form feed...) or a short text: one
  // at a time from here.
  for (; at < length && !isControl(bytes[at]); ++at) {
  }
  return at;
}

// N bytes as N cells of the normal attribute. A loop of fixed length, which
// the compiler turns into a few vector instructions.
template <std::size_t N>
void showBlock(const char* bytes, Cell* cells) {
  static_assert(sizeof(Cell) == 2 && std::endian::native == std::endian::little);
  std::uint16_t words[N];
  for (std::size_t i = 0; i < N; ++i) {
    words[i] = static_cast<std::uint16_t>(static_cast<std::uint8_t>(bytes[i]) | kNormalAttribute << 8);
  }
  std::memcpy(cells, words, sizeof words);
}

// Shows bytes[0, length), none a control, from `cells` on: sixteen at a
// time, the last block overlapping the one before (it writes the same
// cells again), as the test screen is redrawn after every reading.
void showBytes(const char* bytes, std::size_t length, Cell* cells) {
  if (length >= 16) {
    for (std::size_t at = 0; at + 16 <= length; at += 16) showBlock<16>(bytes + at, cells + at);
    showBlock<16>(bytes + length - 16, cells + length - 16);
  } else if (length >= 8) {
    showBlock<8>(bytes, cells);
    showBlock<8>(bytes + length - 8, cells + length - 8);
  } else {
    for (std::size_t at = 0; at < length; ++at) {
      cells[at] = Cell{static_cast<std::uint8_t>(bytes[at]), kNormalAttribute};
    }
  }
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
    const std::size_t run = shownRun(bytes.data() + at, std::min(bytes.size() - at, room));
    showBytes(bytes.data() + at, run, &cells_[index(column_, row_)]);
    at += run;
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
