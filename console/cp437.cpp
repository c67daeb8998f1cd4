/*
 * Maps code page 437 bytes to Unicode glyphs and back, and turns glyphs into UTF-8. Two constant
 * tables hold the glyphs for 0x00-0x1F and 0x80-0xFF; the range between is handled in code. The
 * functions touch only these constants and the caller's buffer, so they can be called in any
 * order, from a signal handler too.
 */
#include "console/cp437.h"

#include <array>

namespace console {
namespace {

// 0x00 shows as a blank, as on the PC's screen; 0x20-0x7E are ASCII.
constexpr std::array<char32_t, 32> kLow = {
    U' ',      U'\u263A', U'\u263B', U'\u2665', U'\u2666', U'\u2663', U'\u2660', U'\u2022',
    U'\u25D8', U'\u25CB', U'\u25D9', U'\u2642', U'\u2640', U'\u266A', U'\u266B', U'\u263C',
    U'\u25BA', U'\u25C4', U'\u2195', U'\u203C', U'\u00B6', U'\u00A7', U'\u25AC', U'\u21A8',
    U'\u2191', U'\u2193', U'\u2192', U'\u2190', U'\u221F', U'\u2194', U'\u25B2', U'\u25BC',
};

// Indexed by byte - 0x80 and searched in reverse by cp437Byte, so the order matters both ways:
// 0xE1 is entry 0x61, U+00DF.
constexpr std::array<char32_t, 128> kHigh = {
    // 0x80
    U'\u00C7', U'\u00FC', U'\u00E9', U'\u00E2', U'\u00E4', U'\u00E0', U'\u00E5', U'\u00E7',
    U'\u00EA', U'\u00EB', U'\u00E8', U'\u00EF', U'\u00EE', U'\u00EC', U'\u00C4', U'\u00C5',
    // 0x90
    U'\u00C9', U'\u00E6', U'\u00C6', U'\u00F4', U'\u00F6', U'\u00F2', U'\u00FB', U'\u00F9',
    U'\u00FF', U'\u00D6', U'\u00DC', U'\u00A2', U'\u00A3', U'\u00A5', U'\u20A7', U'\u0192',
    // 0xA0
    U'\u00E1', U'\u00ED', U'\u00F3', U'\u00FA', U'\u00F1', U'\u00D1', U'\u00AA', U'\u00BA',
    U'\u00BF', U'\u2310', U'\u00AC', U'\u00BD', U'\u00BC', U'\u00A1', U'\u00AB', U'\u00BB',
    // 0xB0
    U'\u2591', U'\u2592', U'\u2593', U'\u2502', U'\u2524', U'\u2561', U'\u2562', U'\u2556',
    U'\u2555', U'\u2563', U'\u2551', U'\u2557', U'\u255D', U'\u255C', U'\u255B', U'\u2510',
    // 0xC0
    U'\u2514', U'\u2534', U'\u252C', U'\u251C', U'\u2500', U'\u253C', U'\u255E', U'\u255F',
    U'\u255A', U'\u2554', U'\u2569', U'\u2566', U'\u2560', U'\u2550', U'\u256C', U'\u2567',
    // 0xD0
    U'\u2568', U'\u2564', U'\u2565', U'\u2559', U'\u2558', U'\u2552', U'\u2553', U'\u256B',
    U'\u256A', U'\u2518', U'\u250C', U'\u2588', U'\u2584', U'\u258C', U'\u2590', U'\u2580',
    // 0xE0
    U'\u03B1', U'\u00DF', U'\u0393', U'\u03C0', U'\u03A3', U'\u03C3', U'\u00B5', U'\u03C4',
    U'\u03A6', U'\u0398', U'\u03A9', U'\u03B4', U'\u221E', U'\u03C6', U'\u03B5', U'\u2229',
    // 0xF0
    U'\u2261', U'\u00B1', U'\u2265', U'\u2264', U'\u2320', U'\u2321', U'\u00F7', U'\u2248',
    U'\u00B0', U'\u2219', U'\u00B7', U'\u221A', U'\u207F', U'\u00B2', U'\u25A0', U'\u00A0',
};

// The screen's dump makes room for kGlyphUtf8Bytes a cell. (ASCII and 0x7F's
// U+2302, the glyphs outside the tables, are in the plane too.)
constexpr bool allInBasicPlane() {
  for (const char32_t glyph : kLow) {
    if (glyph > 0xFFFF) return false;
  }
  for (const char32_t glyph : kHigh) {
    if (glyph > 0xFFFF) return false;
  }
  return true;
}
// Stops the build if a new glyph would need four bytes, which encodeUtf8 cannot write.
static_assert(allInBasicPlane() && kGlyphUtf8Bytes == 3);

}  // namespace

char32_t cp437Glyph(std::uint8_t byte) {
  if (byte < 0x20) return kLow[byte];
  // Must come before the ASCII test, which would return the control character U+007F.
  if (byte == 0x7F) return U'\u2302';
  if (byte < 0x80) return byte;
  return kHigh[byte - 0x80];
}

// Not a full inverse of cp437Glyph: control characters, the glyphs of kLow and U+2302 give null.
// U+00E9 is at index 2 of kHigh and gives 0x82.
std::optional<std::uint8_t> cp437Byte(char32_t glyph) {
  if (glyph >= 0x20 && glyph < 0x7F) return static_cast<std::uint8_t>(glyph);
  // An int, because an 8-bit counter would wrap at 0xFF and never end the loop.
  for (int byte = 0x80; byte <= 0xFF; ++byte) {
    if (kHigh[static_cast<std::size_t>(byte - 0x80)] == glyph) return static_cast<std::uint8_t>(byte);
  }
  return std::nullopt;
}

// Adds no terminating zero; the caller advances by the returned length.
int encodeUtf8(char32_t glyph, char* out) {
  const auto g = static_cast<std::uint32_t>(glyph);
  if (g < 0x80) {
    out[0] = static_cast<char>(g);
    return 1;
  }
  if (g < 0x800) {
    // Five bits, then six: U+00E9 becomes 0xC3 0xA9.
    out[0] = static_cast<char>(0xC0 | (g >> 6));
    out[1] = static_cast<char>(0x80 | (g & 0x3F));
    return 2;
  }
  // No glyph needs the four-byte form (see allInBasicPlane).
  out[0] = static_cast<char>(0xE0 | (g >> 12));
  // Four bits went into the lead byte, six go into each of the others: U+2588 becomes 0xE2 0x96
  // 0x88.
  out[1] = static_cast<char>(0x80 | ((g >> 6) & 0x3F));
  out[2] = static_cast<char>(0x80 | (g & 0x3F));
  return 3;
}

}  // namespace console
