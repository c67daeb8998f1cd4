/*
 * Renders the screen model as UTF-8 text, one newline-ended line per row, into a caller's buffer
 * or a string.
 */
#include "console/dump.h"

#include "console/cp437.h"

namespace console {

std::size_t formatDump(const Screen& screen, char* out) {
  std::size_t length = 0;
  for (int row = 1; row <= kRows; ++row) {
    // A blank row brings this down to 0 and leaves just its newline.
    int last = kColumns;
    while (last > 0 && cp437Glyph(screen.cell(last, row).byte) == U' ') --last;
    for (int column = 1; column <= last; ++column) {
      length += static_cast<std::size_t>(encodeUtf8(cp437Glyph(screen.cell(column, row).byte), out + length));
    }
    out[length++] = '\n';
  }
  return length;
}

std::string dumpText(const Screen& screen) {
  std::string text(kDumpCapacity, '\0');
  text.resize(formatDump(screen, text.data()));
  return text;
}

}  // namespace console
