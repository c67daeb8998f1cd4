/*
 * Turns the raw bytes of a terminal into keys in DOS form, one key per call. decodeTerminalKey
 * chooses by the first byte: most plain bytes pass straight through, bytes from 0x80 go to
 * decodeUtf8, and ESC followed by [ or O goes to decodeSequence, which finds the key by its number
 * or final letter and gets its bytes from dosKey. No state is kept between calls: the caller drops
 * `consumed` bytes and calls again, and null means that nothing was used. The tables are indexed
 * by enum value or letter, so their order must match.
 */
#include "console/keys.h"

#include <array>

#include "console/cp437.h"

namespace console {
namespace {

constexpr char kEscape = '\x1b';

// One code for each Modifier, so a key pressed with several modifiers has to settle for one of
// them.
struct ScanCodes {
  std::uint8_t plain, shift, ctrl, alt;
};

// Indexed by SpecialKey. Shifted editing keys give their plain codes, as the
// PC's grey keys do.
constexpr std::array<ScanCodes, 22> kScanCodes = {{
    {0x3B, 0x54, 0x5E, 0x68}, {0x3C, 0x55, 0x5F, 0x69}, {0x3D, 0x56, 0x60, 0x6A},
    {0x3E, 0x57, 0x61, 0x6B}, {0x3F, 0x58, 0x62, 0x6C}, {0x40, 0x59, 0x63, 0x6D},
    {0x41, 0x5A, 0x64, 0x6E}, {0x42, 0x5B, 0x65, 0x6F}, {0x43, 0x5C, 0x66, 0x70},
    {0x44, 0x5D, 0x67, 0x71}, {0x85, 0x87, 0x89, 0x8B}, {0x86, 0x88, 0x8A, 0x8C},
    {0x48, 0x48, 0x8D, 0x98},  // Up
    {0x50, 0x50, 0x91, 0xA0},  // Down
    {0x4B, 0x4B, 0x73, 0x9B},  // Left
    {0x4D, 0x4D, 0x74, 0x9D},  // Right
    {0x47, 0x47, 0x77, 0x97},  // Home
    {0x4F, 0x4F, 0x75, 0x9F},  // End
    {0x49, 0x49, 0x84, 0x99},  // PgUp
    {0x51, 0x51, 0x76, 0xA1},  // PgDn
    {0x52, 0x52, 0x92, 0xA2},  // Ins
    {0x53, 0x53, 0x93, 0xA3},  // Del
}};

// Alt with a letter or digit: 0 and the key's scan code.
constexpr std::array<std::uint8_t, 26> kAltLetters = {
    0x1E, 0x30, 0x2E, 0x20, 0x12, 0x21, 0x22, 0x23, 0x17, 0x24, 0x25, 0x26, 0x32,
    0x31, 0x18, 0x19, 0x10, 0x13, 0x1F, 0x14, 0x16, 0x2F, 0x11, 0x2D, 0x15, 0x2C,
};
constexpr std::uint8_t kShiftTab = 0x0F;

// xterm's modifier parameter is 1 + (Shift 1, Alt 2, Ctrl 4).
Modifier modifierFromParameter(int parameter) {
  // Ctrl wins over Alt, and Alt over Shift: parameter 6 gives bits 5, Ctrl and Shift, and so Ctrl.
  // A parameter left out reads as 0 and gives None.
  const int bits = parameter - 1;
  if (bits <= 0) return Modifier::None;
  if (bits & 4) return Modifier::Ctrl;
  if (bits & 2) return Modifier::Alt;
  return Modifier::Shift;
}

// The number before the final ~ names the key. The numbering has gaps at 16 and 22, so it cannot
// be worked out from the enum. Home and End have two numbers each because terminals differ.
std::optional<SpecialKey> tildeKey(int number) {
  switch (number) {
    case 1: case 7: return SpecialKey::Home;
    case 2: return SpecialKey::Insert;
    case 3: return SpecialKey::Delete;
    case 4: case 8: return SpecialKey::End;
    case 5: return SpecialKey::PageUp;
    case 6: return SpecialKey::PageDown;
    case 11: return SpecialKey::F1;
    case 12: return SpecialKey::F2;
    case 13: return SpecialKey::F3;
    case 14: return SpecialKey::F4;
    case 15: return SpecialKey::F5;
    case 17: return SpecialKey::F6;
    case 18: return SpecialKey::F7;
    case 19: return SpecialKey::F8;
    case 20: return SpecialKey::F9;
    case 21: return SpecialKey::F10;
    case 23: return SpecialKey::F11;
    case 24: return SpecialKey::F12;
    default: return std::nullopt;
  }
}

std::optional<SpecialKey> letterKey(char final) {
  switch (final) {
    case 'A': return SpecialKey::Up;
    case 'B': return SpecialKey::Down;
    case 'C': return SpecialKey::Right;
    case 'D': return SpecialKey::Left;
    case 'H': return SpecialKey::Home;
    case 'F': return SpecialKey::End;
    case 'P': return SpecialKey::F1;
    case 'Q': return SpecialKey::F2;
    case 'R': return SpecialKey::F3;
    case 'S': return SpecialKey::F4;
    default: return std::nullopt;
  }
}

DecodedKey special(std::size_t consumed, std::optional<SpecialKey> key, Modifier modifier) {
  // The length is still reported, or the tail of the sequence would come out as typed characters.
  if (!key) return {consumed, ""};  // a sequence we do not know: dropped whole
  return {consumed, dosKey(*key, modifier)};
}

// ESC [ params final, or ESC O final. `input` starts with ESC.
std::optional<DecodedKey> decodeSequence(std::string_view input, bool complete) {
  // The caller has made sure that there are at least two bytes.
  const char introducer = input[1];
  std::size_t at = 2;
  if (introducer == '[' && at < input.size() && input[at] == '[') {
    // Linux console F1-F5: ESC [ [ A..E
    if (at + 1 >= input.size()) return complete ? std::optional<DecodedKey>({1, "\x1b"}) : std::nullopt;
    const char final = input[at + 1];
    if (final >= 'A' && final <= 'E') {
      // Relies on F1 to F5 being consecutive in SpecialKey: C gives F1 + 2, which is F3.
      return special(at + 2, static_cast<SpecialKey>(static_cast<int>(SpecialKey::F1) + (final - 'A')),
                     Modifier::None);
    }
    return DecodedKey{at + 2, ""};
  }
  // Starts as zeros, so that a parameter left out reads as 0.
  std::array<int, 4> parameters{};
  std::size_t count = 0;
  bool digits = false;
  for (; at < input.size(); ++at) {
    // Bytes from 0x20 to 0x3F other than digits and semicolons, such as ?, match no branch below
    // and are passed over as part of the sequence.
    const char c = input[at];
    if (c >= '0' && c <= '9') {
      // Digits beyond the fourth parameter are consumed but not stored.
      if (count < parameters.size()) parameters[count] = parameters[count] * 10 + (c - '0');
      digits = true;
    } else if (c == ';') {
      ++count;
    } else if (c >= 0x40 && c <= 0x7E) {
      const std::size_t used = at + 1;
      // Until now `count` held the semicolons seen; this adds the last parameter. ESC [ 1 ; 5 A
      // makes it 2, so parameters[1], 5, gives Ctrl, and A gives Up: 0, 0x8D.
      if (digits || count > 0) ++count;
      const Modifier modifier = count >= 2 ? modifierFromParameter(parameters[1]) : Modifier::None;
      if (c == '~') return special(used, tildeKey(parameters[0]), modifier);
      if (introducer == '[' && c == 'Z') return DecodedKey{used, std::string{'\0', static_cast<char>(kShiftTab)}};
      return special(used, letterKey(c), modifier);
    } else if (c < 0x20 || c > 0x7E) {
      // Not a sequence after all: Escape alone, the rest decoded afresh.
      return DecodedKey{1, "\x1b"};
    }
  }
  // The bytes ran out before a final one. Once no more are expected, only the Escape is used up,
  // and the [ or O is decoded as a typed character by the next call.
  if (!complete) return std::nullopt;
  return DecodedKey{1, "\x1b"};
}

// One UTF-8 character; its code page 437 byte if it has one.
std::optional<DecodedKey> decodeUtf8(std::string_view input, bool complete) {
  const auto lead = static_cast<unsigned char>(input[0]);
  const std::size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
  if (length == 1) return DecodedKey{1, ""};  // a stray continuation byte
  if (input.size() < length) {
    if (!complete) return std::nullopt;
    return DecodedKey{input.size(), ""};
  }
  // Keeps the payload bits of the lead byte: the mask is 0x1F for two bytes, 0x0F for three and
  // 0x07 for four. For 0xC3 0xA9 that leaves 3, and the loop makes it 3 * 64 + 0x29 = 0xE9.
  char32_t glyph = lead & (0x3F >> (length - 1));
  for (std::size_t i = 1; i < length; ++i) {
    const auto next = static_cast<unsigned char>(input[i]);
    // Only the bytes before the bad one are dropped, as that one may begin a key of its own.
    if ((next & 0xC0) != 0x80) return DecodedKey{i, ""};
    glyph = (glyph << 6) | (next & 0x3F);
  }
  const auto byte = cp437Byte(glyph);
  if (!byte) return DecodedKey{length, ""};
  return DecodedKey{length, std::string(1, static_cast<char>(*byte))};
}

}  // namespace

std::uint8_t scanCode(SpecialKey key, Modifier modifier) {
  const ScanCodes& codes = kScanCodes[static_cast<std::size_t>(key)];
  switch (modifier) {
    case Modifier::Shift: return codes.shift;
    case Modifier::Ctrl: return codes.ctrl;
    case Modifier::Alt: return codes.alt;
    case Modifier::None: break;
  }
  return codes.plain;
}

std::string dosKey(SpecialKey key, Modifier modifier) {
  // Built from a list of characters because a string literal would end at its leading zero.
  return std::string{'\0', static_cast<char>(scanCode(key, modifier))};
}

std::optional<DecodedKey> decodeTerminalKey(std::string_view input, bool complete) {
  if (input.empty()) return std::nullopt;
  const auto first = static_cast<unsigned char>(input[0]);
  if (first == 0x7F) return DecodedKey{1, "\b"};  // the Backspace key of most terminals
  if (first == '\n') return DecodedKey{1, "\r"};
  if (first >= 0x80) return decodeUtf8(input, complete);
  if (first != kEscape) return DecodedKey{1, std::string(1, static_cast<char>(first))};

  if (input.size() == 1) {
    if (!complete) return std::nullopt;
    return DecodedKey{1, "\x1b"};
  }
  const char second = input[1];
  // Checked before the Alt letters, so ESC O is always tried as a sequence, and Alt with a capital
  // O comes out as Escape and then O.
  if (second == '[' || second == 'O') return decodeSequence(input, complete);
  // Alt with a letter or digit, as terminals send it: ESC and the key.
  const char lower = (second >= 'A' && second <= 'Z') ? static_cast<char>(second - 'A' + 'a') : second;
  if (lower >= 'a' && lower <= 'z') {
    // Case makes no difference: ESC x and ESC X both take entry 23 and give 0, 0x2D.
    return DecodedKey{2, std::string{'\0', static_cast<char>(kAltLetters[static_cast<std::size_t>(lower - 'a')])}};
  }
  // The digits 1 to 9 have consecutive codes, so Alt-3 gives 0x78 + 2 = 0x7A; 0 comes after 9,
  // hence its own line.
  if (second >= '1' && second <= '9') return DecodedKey{2, std::string{'\0', static_cast<char>(0x78 + (second - '1'))}};
  if (second == '0') return DecodedKey{2, std::string{'\0', '\x81'}};
  // ESC before any other byte is the Escape key alone, and that byte is left for the next call.
  return DecodedKey{1, "\x1b"};
}

}  // namespace console
