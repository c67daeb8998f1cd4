// The telnet COM-PORT-OPTION (RFC 2217): its commands and how a line's rate,
// frame and modem lines are written in them. The client sends a command's
// code, the server answers and notifies with the code + 100; every value
// travels inside IAC SB 44 ... IAC SE, with 0xFF doubled.
#pragma once

#include <cstdint>
#include <optional>

#include "platform/serial_line.h"

namespace line {

using platform::ModemInputs;
using platform::Parity;

enum class ComPortCommand : std::uint8_t {
  Signature = 0,
  SetBaudRate = 1,   // 4 bytes, network order; 0 asks
  SetDataSize = 2,   // 5..8; 0 asks
  SetParity = 3,     // kComPortParity...; 0 asks
  SetStopSize = 4,   // 1, 2, or 3 for 1.5; 0 asks
  SetControl = 5,    // kComPortControl...
  NotifyLineState = 6,
  NotifyModemState = 7,  // kModemState... bits
  FlowControlSuspend = 8,
  FlowControlResume = 9,
  SetLineStateMask = 10,
  SetModemStateMask = 11,
  PurgeData = 12,
};
constexpr std::uint8_t kComPortServerOffset = 100;

// SET-CONTROL values this project sends or obeys.
constexpr std::uint8_t kComPortControlNoFlowControl = 1;  // outbound (and both)
constexpr std::uint8_t kComPortControlDtrOn = 8;
constexpr std::uint8_t kComPortControlDtrOff = 9;
constexpr std::uint8_t kComPortControlRtsOn = 11;
constexpr std::uint8_t kComPortControlRtsOff = 12;

// NOTIFY-MODEMSTATE bits: the 16550's MSR layout.
constexpr std::uint8_t kModemStateDcd = 0x80;
constexpr std::uint8_t kModemStateRi = 0x40;
constexpr std::uint8_t kModemStateDsr = 0x20;
constexpr std::uint8_t kModemStateCts = 0x10;
constexpr std::uint8_t kModemStateDeltaDcd = 0x08;
constexpr std::uint8_t kModemStateRiTrailingEdge = 0x04;
constexpr std::uint8_t kModemStateDeltaDsr = 0x02;
constexpr std::uint8_t kModemStateDeltaCts = 0x01;

std::uint8_t comPortParity(Parity parity);
std::optional<Parity> parityFromComPort(std::uint8_t code);
std::uint8_t comPortStopSize(double stopBits);
std::optional<double> stopBitsFromComPort(std::uint8_t code);
// The rate as the wire carries it: whole bits per second.
std::uint32_t comPortBaudRate(double baud);

// The state bits of `inputs`, and the delta bits of what changed since
// `before`.
std::uint8_t modemStateOf(const ModemInputs& inputs, const ModemInputs& before);
ModemInputs modemInputsFrom(std::uint8_t state);

}  // namespace line
