// Hands a line end the bytes of `text` as characters, as the UART model
// does, under the machine lock.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>

#include "platform/serial_line.h"
#include "runtime/host_kernel.h"

namespace line {

inline void transmitText(runtime::HostKernel& kernel, platform::End& end, const std::string& text) {
  std::lock_guard guard(kernel.machineLock());
  for (const char byte : text) {
    platform::Character character;
    character.value = static_cast<std::uint8_t>(byte);
    end.transmitCharacter(character);
  }
}

}  // namespace line
