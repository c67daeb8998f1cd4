// One telnet connection's protocol state (RFC 854, 855), kept by libtelnet:
// option negotiation by the Q method (RFC 1143), IAC doubling in data and
// subnegotiations both ways, subnegotiation parsing. No I/O of its own: what
// arrives is handed to received(), what is to go out comes back through
// Handlers::send; a subnegotiation too long to be one this project reads is
// dropped before the parser sees it. Not thread-safe: one caller at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "line/protocol/subnegotiation_gate.h"

struct telnet_t;
struct telnet_telopt_t;
union telnet_event_t;

namespace line {

// Commands and options (RFC 854, 856, 858, 2217).
constexpr std::uint8_t kTelnetIac = 255;
constexpr std::uint8_t kTelnetDont = 254;
constexpr std::uint8_t kTelnetDo = 253;
constexpr std::uint8_t kTelnetWont = 252;
constexpr std::uint8_t kTelnetWill = 251;
constexpr std::uint8_t kTelnetSb = 250;
constexpr std::uint8_t kTelnetSe = 240;
constexpr std::uint8_t kTelnetBinary = 0;
constexpr std::uint8_t kTelnetSuppressGoAhead = 3;
constexpr std::uint8_t kTelnetComPort = 44;

class Telnet {
 public:
  // What each side may enable of an option: `us` we agree to do it, `him`
  // we agree that the peer does it. Options not listed are refused.
  struct Option {
    std::uint8_t code;
    bool us;
    bool him;
  };
  struct Handlers {
    std::function<void(const std::uint8_t* data, std::size_t size)> send;  // to the peer
    std::function<void(const std::uint8_t* data, std::size_t size)> data;  // from the peer
    // The peer's answer or request took effect: `command` is kTelnetWill,
    // kTelnetWont, kTelnetDo or kTelnetDont, as the peer said it.
    std::function<void(std::uint8_t command, std::uint8_t option)> negotiated;
    // Every verb the peer says, before it takes effect or not: the Q method
    // takes a refusal of what we asked for silently.
    std::function<void(std::uint8_t command, std::uint8_t option)> heard;
    std::function<void(std::uint8_t option, const std::uint8_t* data, std::size_t size)>
        subnegotiation;
    // A byte sequence that breaks the protocol; parsing goes on after it.
    std::function<void(const std::string& what)> protocolError;
    // A subnegotiation longer than SubnegotiationGate::kLongest, dropped to
    // its IAC SE: none of it is data.
    std::function<void()> overlongSubnegotiation;
  };

  Telnet(std::vector<Option> options, Handlers handlers);
  ~Telnet();
  Telnet(const Telnet&) = delete;
  Telnet& operator=(const Telnet&) = delete;

  void received(const std::uint8_t* data, std::size_t size);
  void sendData(const std::uint8_t* data, std::size_t size);
  // Asks for an option: kTelnetWill (we would do it) or kTelnetDo (the peer
  // should).
  void ask(std::uint8_t command, std::uint8_t option);
  void subnegotiate(std::uint8_t option, const std::uint8_t* data, std::size_t size);

 private:
  static void onEvent(telnet_t* session, telnet_event_t* event, void* self);
  static void onHeard(telnet_t* session, telnet_event_t* event, void* self);

  std::unique_ptr<telnet_telopt_t[]> table_;  // libtelnet keeps a pointer to it
  Handlers handlers_;
  SubnegotiationGate gate_;
  std::string passed_;  // what of the bytes received passes the gate
  telnet_t* session_ = nullptr;
  // The same bytes, parsed by a session that negotiates nothing and so
  // reports every verb it reads.
  telnet_t* listener_ = nullptr;
};

}  // namespace line
