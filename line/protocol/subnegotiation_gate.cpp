/*
 * Filters a telnet byte stream through one state machine that takes a byte at a time. Plain data
 * goes straight to `out`, while a subnegotiation gathers in held_ until it is released whole or
 * discarded. An IAC is kept back until the next byte shows what it starts, and command() then
 * settles that for every state that can meet one. Both state_ and held_ outlast a call, so a
 * sequence may be cut anywhere between two calls.
 */
#include "line/protocol/subnegotiation_gate.h"

#include "line/protocol/telnet.h"

namespace line {
namespace {

constexpr std::uint8_t kTelnetCompress2 = 86;

bool isVerb(std::uint8_t byte) {
  return byte == kTelnetWill || byte == kTelnetWont || byte == kTelnetDo || byte == kTelnetDont;
}

}  // namespace

// Writes the IAC that was kept back and sets the next state itself. Callers must have emptied
// held_ first, since an SB overwrites it. A doubled IAC passes through still doubled, for the
// parser to undo.
void SubnegotiationGate::command(std::uint8_t command, std::string& out) {
  if (command == kTelnetSb) {
    held_.assign({static_cast<char>(kTelnetIac), static_cast<char>(kTelnetSb)});
    state_ = State::SbOption;
    return;
  }
  out += static_cast<char>(kTelnetIac);
  out += static_cast<char>(command);
  state_ = isVerb(command) ? State::Verb : State::Data;
}

std::size_t SubnegotiationGate::pass(const std::uint8_t* data, std::size_t size, std::string& out) {
  std::size_t dropped = 0;
  for (std::size_t i = 0; i < size; ++i) {
    const std::uint8_t byte = data[i];
    switch (state_) {
      case State::Data:
        if (byte == kTelnetIac) {
          state_ = State::DataIac;
        } else {
          out += static_cast<char>(byte);
        }
        break;
      case State::DataIac:
        command(byte, out);
        break;
      case State::Verb:
        // Taken as the option whatever its value, so a 255 here does not start a command.
        out += static_cast<char>(byte);
        state_ = State::Data;
        break;
      case State::SbOption:
        if (byte == kTelnetCompress2) {
          // The IAC SB was only held, so the parser never learns of this one. It does not count in
          // `dropped`.
          held_.clear();
          state_ = State::Dropping;
          break;
        }
        held_ += static_cast<char>(byte);
        state_ = State::Sb;
        break;
      case State::Sb:
        held_ += static_cast<char>(byte);
        if (byte == kTelnetIac) state_ = State::SbIac;
        break;
      case State::SbIac:
        if (byte == kTelnetSe) {
          // held_ already ends with the IAC, so only the SE is missing.
          out += held_;
          out += static_cast<char>(byte);
          held_.clear();
          state_ = State::Data;
        } else if (byte == kTelnetIac) {
          held_ += static_cast<char>(byte);
          state_ = State::Sb;
        } else {
          // Ended without IAC SE: the parser is handed it closed, then
          // the command. Left to end it so itself, the parser swallows
          // the command after an environment subnegotiation and reads
          // the next byte as one.
          out += held_;
          out += static_cast<char>(kTelnetSe);
          held_.clear();
          command(byte, out);
        }
        break;
      case State::Dropping:
        if (byte == kTelnetIac) state_ = State::DroppingIac;
        break;
      case State::DroppingIac:
        if (byte == kTelnetSe) {
          state_ = State::Data;
        } else if (byte == kTelnetIac) {
          state_ = State::Dropping;
        } else {
          command(byte, out);
        }
        break;
    }
    // The shortest it can still be: what is held and the IAC SE, or its SE.
    const bool in = state_ == State::Sb || state_ == State::SbIac;
    // With 4094 bytes held in Sb, 4094 + 2 = 4096 still fits; one more gives 4097 and the whole is
    // dropped. This also bounds held_, however long the peer goes on.
    if (in && held_.size() + (state_ == State::Sb ? 2 : 1) > kLongest) {
      held_.clear();
      state_ = state_ == State::SbIac ? State::DroppingIac : State::Dropping;
      ++dropped;
    }
  }
  return dropped;
}

}  // namespace line
