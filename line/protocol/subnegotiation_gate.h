// What of a telnet stream reaches the parser. A subnegotiation is held
// until its IAC SE and then passed on whole; one longer than any this
// project reads (RFC 2217's are a few bytes) is dropped to its end. The
// parser would otherwise give up on it at its own buffer's limit and take
// the rest, up to the IAC SE, for data. An IAC followed by anything but SE
// or IAC ends a subnegotiation, as the parser reads it, and is a command;
// the parser gets it with an IAC SE put in before that command.
// One of COMPRESS2 (MCCP) is dropped too: the parser would inflate all that
// follows, compression this end never agreed to, into more data than
// came. The same result however the stream is split.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace line {

class SubnegotiationGate {
 public:
  // Bytes of one subnegotiation on the wire, IAC SB and IAC SE included,
  // that are passed on; one longer is dropped.
  static constexpr std::size_t kLongest = 4096;

  // Appends to `out` what of `data` passes; returns how many
  // subnegotiations began to be dropped in it.
  std::size_t pass(const std::uint8_t* data, std::size_t size, std::string& out);

 private:
  enum class State {
    Data,
    DataIac,     // IAC seen in data: what it starts depends on the next byte
    Verb,        // WILL, WONT, DO or DONT seen: the option byte follows
    SbOption,    // IAC SB seen: the option byte follows, whatever it is
    Sb,          // in a subnegotiation, held
    SbIac,
    Dropping,    // in one that is too long
    DroppingIac,
  };

  // An IAC followed by `command` outside a subnegotiation, or ending one.
  void command(std::uint8_t command, std::string& out);

  State state_ = State::Data;
  std::string held_;  // the subnegotiation so far, from its IAC SB
};

}  // namespace line
