// The 80x25 text screen as the program sees it: a byte and an attribute per
// cell, and a cursor. Rows and columns count from 1.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace console {

inline constexpr int kColumns = 80;
inline constexpr int kRows = 25;
// Light grey on black: the colours a DOS session starts with.
inline constexpr std::uint8_t kNormalAttribute = 0x07;

struct Cell {
  std::uint8_t byte = ' ';
  std::uint8_t attribute = kNormalAttribute;
  bool operator==(const Cell&) const = default;
};

class Screen {
 public:
  Screen() { clear(); }

  void clear();
  // A position off the screen leaves the cursor where it was.
  void moveTo(int column, int row) {
    if (column < 1 || column > kColumns || row < 1 || row > kRows) return;
    column_ = column;
    row_ = row;
  }
  // Blanks from the cursor to the end of its row; the cursor stays.
  void clearToEndOfLine();
  // Writes bytes at the cursor: LF down in the same column, CR to column 1,
  // BEL rings, BS left but not past column 1, everything else shown.
  // Writing in column 80 wraps to the next row; below row 25 scrolls.
  void write(std::string_view bytes);

  const Cell& cell(int column, int row) const { return cells_[index(column, row)]; }
  // The row's 80 bytes.
  std::string rowBytes(int row) const;
  int column() const { return column_; }
  int row() const { return row_; }
  // How often BEL has been written, so a renderer can ring once per BEL.
  std::uint64_t bells() const { return bells_; }

 private:
  static std::size_t index(int column, int row) {
    return static_cast<std::size_t>((row - 1) * kColumns + (column - 1));
  }
  void lineFeed();

  std::array<Cell, kColumns * kRows> cells_;
  int column_ = 1;
  int row_ = 1;
  std::uint64_t bells_ = 0;
};

}  // namespace console
