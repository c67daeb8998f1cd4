// Code page 437, the PC's character set: every byte has a glyph, control
// bytes included, so a screen can show any byte without it acting on the
// terminal that displays it.
#pragma once

#include <cstdint>
#include <optional>

namespace console {

char32_t cp437Glyph(std::uint8_t byte);
// The byte whose glyph is `glyph`, for keys typed as Unicode characters.
std::optional<std::uint8_t> cp437Byte(char32_t glyph);
// Writes the glyph's UTF-8 form, at most 4 bytes; returns how many.
int encodeUtf8(char32_t glyph, char* out);

}  // namespace console
