// Keys in DOS form: a byte for keys with a character code (Enter 13,
// Escape 27, Backspace 8, Ctrl-letters 1-26), and 0 followed by the BIOS
// scan code for the others (F8 is 0, 0x42).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace console {

enum class Modifier { None, Shift, Ctrl, Alt };
enum class SpecialKey {
  F1, F2, F3, F4, F5, F6, F7, F8, F9, F10, F11, F12,
  Up, Down, Left, Right, Home, End, PageUp, PageDown, Insert, Delete,
};

// The BIOS scan code that follows the 0 byte.
std::uint8_t scanCode(SpecialKey key, Modifier modifier);
// 0 and the scan code.
std::string dosKey(SpecialKey key, Modifier modifier = Modifier::None);

struct DecodedKey {
  std::size_t consumed = 0;  // terminal bytes used
  std::string dos;           // the key in DOS form; empty for input that is no key
};

// Decodes the first key in `input`, bytes as a terminal sends them (xterm,
// VT220, rxvt and Linux console sequences, UTF-8 text). Null while `input`
// may be the start of a longer sequence and `complete` is false: the caller
// waits a moment for more and then calls again with `complete` true, which
// tells a lone Escape from the start of a sequence.
std::optional<DecodedKey> decodeTerminalKey(std::string_view input, bool complete);

}  // namespace console
