// What the emulated PC is built of: the machine's share of its description.
// How the ports are cabled is not the machine's business: the ends come
// from whoever builds it.
#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace machine {

enum class Mode { Host, Sim };
// U16750 is the clone part; Tl16c750 the datasheet part (see machine/uart.h).
enum class UartVariant { U8250, U16450, U16550, U16550A, U16750, Tl16c750 };

struct Board {
  struct Port {
    bool fitted = false;  // a UART at the port's address
    UartVariant uart = UartVariant::U16550A;
    std::uint8_t powerOnMcr = 0x00;
  };
  Mode mode = Mode::Host;
  std::uint64_t seed = 1;
  std::array<Port, 4> com;  // COM1..COM4
  std::uint8_t picImr = 0xBC;
  std::string trace;  // trace path, empty for none
  std::string wave;   // value change dump path, empty for none
  std::string wire;   // the same dump's 1-bit signals, empty for none
  std::string text;   // the description as given, for the wave's header
};

}  // namespace machine
