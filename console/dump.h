// The screen as text: 25 lines, each the row's cells as UTF-8 glyphs of code
// page 437 with trailing blanks removed.
#pragma once

#include <cstddef>
#include <string>

#include "console/cp437.h"
#include "console/screen.h"

namespace console {

// Room for the largest dump: every cell its longest glyph, every row its LF.
inline constexpr std::size_t kDumpCapacity = kRows * (kColumns * kGlyphUtf8Bytes + 1);

// Formats into `out` (kDumpCapacity bytes) without allocating, so that a
// signal handler can use it; returns the length.
std::size_t formatDump(const Screen& screen, char* out);
std::string dumpText(const Screen& screen);

}  // namespace console
