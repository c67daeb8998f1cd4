/*
 * Runs a telnet connection on two libtelnet sessions fed with the same bytes. What arrives passes
 * gate_ into passed_ and from there to session_, which negotiates and reports through onEvent,
 * and, if a `heard` handler is set, to listener_, which reports only verbs through onHeard.
 * Outgoing calls go to session_ alone, and the bytes it makes of them come back through the `send`
 * handler. Handlers run inside these calls.
 */
#include "line/protocol/telnet.h"

#include <libtelnet.h>

#include <stdexcept>
#include <utility>

namespace line {

Telnet::Telnet(std::vector<Option> options, Handlers handlers)
    : table_(new telnet_telopt_t[options.size() + 1]), handlers_(std::move(handlers)) {
  for (std::size_t i = 0; i < options.size(); ++i) {
    table_[i].telopt = options[i].code;
    table_[i].us = options[i].us ? TELNET_WILL : TELNET_WONT;
    table_[i].him = options[i].him ? TELNET_DO : TELNET_DONT;
  }
  // libtelnet finds the table's end by a telopt of -1, hence the one element more than there are
  // options.
  table_[options.size()] = {-1, 0, 0};
  session_ = telnet_init(table_.get(), &Telnet::onEvent, 0, this);
  // In proxy mode libtelnet leaves negotiation alone and raises an event for each verb, so this
  // session needs no option table.
  listener_ = telnet_init(nullptr, &Telnet::onHeard, TELNET_FLAG_PROXY, this);
  if (session_ == nullptr || listener_ == nullptr) {
    // The destructor does not run when a constructor throws, so whichever session was made is
    // freed here.
    if (session_ != nullptr) telnet_free(session_);
    if (listener_ != nullptr) telnet_free(listener_);
    throw std::bad_alloc();
  }
}

Telnet::~Telnet() {
  // Freed in the body, before the members go, because the session still points into table_.
  telnet_free(session_);
  telnet_free(listener_);
}

void Telnet::received(const std::uint8_t* data, std::size_t size) {
  passed_.clear();
  std::size_t dropped = gate_.pass(data, size, passed_);
  if (!handlers_.heard) {
    telnet_recv(session_, passed_.data(), passed_.size());
  } else {
    // A byte at a time through both, so that what is heard and what takes
    // effect keep their order however the stream is split.
    for (const char byte : passed_) {
      // session_ gets the byte first, so for a verb that takes effect `negotiated` is called
      // before `heard`.
      telnet_recv(session_, &byte, 1);
      telnet_recv(listener_, &byte, 1);
    }
  }
  // Called once for each one dropped, after all that passed has been parsed, so not at its place
  // in the stream.
  for (; dropped > 0 && handlers_.overlongSubnegotiation; --dropped) handlers_.overlongSubnegotiation();
}

void Telnet::sendData(const std::uint8_t* data, std::size_t size) {
  // libtelnet doubles any IAC in the data and may hand the result to `send` in several pieces.
  telnet_send(session_, reinterpret_cast<const char*>(data), size);
}

void Telnet::ask(std::uint8_t command, std::uint8_t option) {
  // Asking for an option that is already on sends nothing.
  telnet_negotiate(session_, command, option);
}

void Telnet::subnegotiate(std::uint8_t option, const std::uint8_t* data, std::size_t size) {
  // `data` is the bare content: libtelnet adds the IAC SB, the option and the IAC SE, and doubles
  // any IAC inside.
  telnet_subnegotiation(session_, option, reinterpret_cast<const char*>(data), size);
}

void Telnet::onHeard(telnet_t* /*session*/, telnet_event_t* event, void* self) {
  Handlers& handlers = static_cast<Telnet*>(self)->handlers_;
  std::uint8_t command = 0;
  switch (event->type) {
    case TELNET_EV_WILL: command = kTelnetWill; break;
    case TELNET_EV_WONT: command = kTelnetWont; break;
    case TELNET_EV_DO: command = kTelnetDo; break;
    case TELNET_EV_DONT: command = kTelnetDont; break;
    // Data and subnegotiations reach this session as well; passing them on would deliver them
    // twice.
    default: return;  // the session reports the rest
  }
  // Needs no test for an empty handler, since received() feeds listener_ only when `heard` is set.
  handlers.heard(command, event->neg.telopt);
}

void Telnet::onEvent(telnet_t* /*session*/, telnet_event_t* event, void* self) {
  Handlers& handlers = static_cast<Telnet*>(self)->handlers_;
  const auto bytes = [](const char* data) { return reinterpret_cast<const std::uint8_t*>(data); };
  switch (event->type) {
    case TELNET_EV_DATA:
      if (handlers.data) handlers.data(bytes(event->data.buffer), event->data.size);
      break;
    case TELNET_EV_SEND:
      if (handlers.send) handlers.send(bytes(event->data.buffer), event->data.size);
      break;
    case TELNET_EV_WILL:
    case TELNET_EV_WONT:
    case TELNET_EV_DO:
    case TELNET_EV_DONT: {
      // Event types are libtelnet's own numbering, so they are mapped to the command bytes of the
      // wire.
      const std::uint8_t command = event->type == TELNET_EV_WILL   ? kTelnetWill
                                   : event->type == TELNET_EV_WONT ? kTelnetWont
                                   : event->type == TELNET_EV_DO   ? kTelnetDo
                                                                   : kTelnetDont;
      if (handlers.negotiated) handlers.negotiated(command, event->neg.telopt);
      break;
    }
    case TELNET_EV_SUBNEGOTIATION:
      if (handlers.subnegotiation) {
        // The buffer is libtelnet's, so a handler that needs the bytes after it returns must copy
        // them.
        handlers.subnegotiation(event->sub.telopt, bytes(event->sub.buffer), event->sub.size);
      }
      break;
    case TELNET_EV_WARNING:
    case TELNET_EV_ERROR:
      if (handlers.protocolError) handlers.protocolError(event->error.msg);
      break;
    default:  // stray commands (NOP, GA, BREAK...) and options this end never enables
      break;
  }
}

}  // namespace line
