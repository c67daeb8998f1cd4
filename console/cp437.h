// Code page 437, the PC's character set: every byte has a glyph, control
// bytes included, so a screen can show any byte without it acting on the
// terminal that displays it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

namespace console {

// Every glyph is in the Basic Multilingual Plane: three bytes of UTF-8 at
// most (checked where the glyphs are listed).
inline constexpr std::size_t kGlyphUtf8Bytes = 3;

char32_t cp437Glyph(std::uint8_t byte);
// The byte whose glyph is `glyph`, for keys typed as Unicode characters.
std::optional<std::uint8_t> cp437Byte(char32_t glyph);
// Writes the UTF-8 form of a glyph of cp437Glyph(), at most kGlyphUtf8Bytes;
// returns how many.
int encodeUtf8(char32_t glyph, char* out);

}  // namespace console
