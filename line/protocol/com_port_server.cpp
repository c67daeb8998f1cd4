/*
 * Plays the port's half of the session: a client's commands arrive through the Telnet object's
 * subnegotiation handler and go to command(), which answers with the value in effect and then
 * reports a real change to the owner. Modem inputs travel the other way, from setModemState() to
 * the client, once the option is agreed. agree() opens that path with a full report, and notified_
 * then holds the state from which later changes are reckoned. start() must precede any traffic;
 * framing and modem state may be set before it.
 */
#include "line/protocol/com_port_server.h"

#include <utility>
#include <vector>

namespace line {

using platform::Framing;
using platform::ModemInputs;
using platform::ModemOutputs;

namespace {

// SET-CONTROL values a client may send beside those line/com_port.h names.
constexpr std::uint8_t kControlAskFlow = 0;
constexpr std::uint8_t kControlXonXoff = 2;
constexpr std::uint8_t kControlHardware = 3;
constexpr std::uint8_t kControlAskBreak = 4;
constexpr std::uint8_t kControlBreakOff = 6;
constexpr std::uint8_t kControlAskDtr = 7;
constexpr std::uint8_t kControlAskRts = 10;
// setControl() treats 13 to 19 as one range, so the values between these names need none of their
// own.
constexpr std::uint8_t kControlAskInboundFlow = 13;
constexpr std::uint8_t kControlInboundNone = 14;
constexpr std::uint8_t kControlDsrFlow = 19;

}  // namespace

ComPortServer::ComPortServer(Handlers handlers, std::string signature)
    : handlers_(std::move(handlers)), signature_(std::move(signature)) {}

ComPortServer::~ComPortServer() = default;

void ComPortServer::start() {
  Telnet::Handlers handlers;
  handlers.send = [this](const std::uint8_t* data, std::size_t size) {
    if (handlers_.send) handlers_.send(data, size);
  };
  handlers.data = [this](const std::uint8_t* data, std::size_t size) {
    if (handlers_.data) handlers_.data(data, size);
  };
  handlers.negotiated = [this](std::uint8_t verb, std::uint8_t option) {
    if (option != kTelnetComPort) return;
    if (verb == kTelnetWill) {
      agree();
    } else if (verb == kTelnetWont) {
      // Stops the modem state notifications until another WILL or a command from the client calls
      // agree() again.
      agreed_ = false;
    }
  };
  handlers.subnegotiation = [this](std::uint8_t option, const std::uint8_t* data, std::size_t size) {
    // Codes from 100 up are a server's own. Turning them away also means that adding 100 in
    // answer() cannot overflow a byte: the highest result is 199.
    if (option != kTelnetComPort || size == 0 || data[0] >= kComPortServerOffset) return;
    // A client that takes our DO for its answer before it has said WILL
    // (pyserial can) is doing the option all the same.
    agree();
    command(static_cast<ComPortCommand>(data[0]), data + 1, size - 1);
  };
  telnet_ = std::make_unique<Telnet>(
      std::vector<Telnet::Option>{{kTelnetBinary, true, true},
                                  {kTelnetSuppressGoAhead, true, true},
                                  {kTelnetComPort, false, true}},
      std::move(handlers));
  // Only the agreement starts afresh. framing_, controls_, state_ and mask_ carry over from an
  // earlier session.
  agreed_ = false;
  telnet_->ask(kTelnetDo, kTelnetComPort);
  telnet_->ask(kTelnetWill, kTelnetBinary);
  telnet_->ask(kTelnetDo, kTelnetBinary);
  telnet_->ask(kTelnetWill, kTelnetSuppressGoAhead);
  telnet_->ask(kTelnetDo, kTelnetSuppressGoAhead);
}

void ComPortServer::agree() {
  if (agreed_) return;
  agreed_ = true;
  // The client learns the lines at once, whatever has changed.
  notifyModemState(modemStateOf(state_, state_));
  notified_ = state_;
}

void ComPortServer::received(const std::uint8_t* data, std::size_t size) {
  if (telnet_) telnet_->received(data, size);
}

void ComPortServer::sendData(const std::uint8_t* data, std::size_t size) {
  if (telnet_) telnet_->sendData(data, size);
}

void ComPortServer::setModemState(const ModemInputs& state) {
  // Stored even before agreement, since agree() and a client's poll read it.
  state_ = state;
  if (!agreed_ || state == notified_) return;
  // The mask covers level and delta bits alike: with mask 0x10, CTS going off while the other
  // inputs are off gives 0x01 & 0x10 = 0, and nothing is sent. notified_ moves on all the same, so
  // that a change masked out does not turn up later as a delta.
  const std::uint8_t masked = modemStateOf(state, notified_) & mask_;
  notified_ = state;
  if (masked != 0) notifyModemState(masked);
}

void ComPortServer::notifyModemState(std::uint8_t state) {
  answer(ComPortCommand::NotifyModemState, state);
}

void ComPortServer::answer(ComPortCommand code, const std::uint8_t* value, std::size_t size) {
  std::vector<std::uint8_t> body;
  body.push_back(static_cast<std::uint8_t>(static_cast<std::uint8_t>(code) + kComPortServerOffset));
  body.insert(body.end(), value, value + size);
  telnet_->subnegotiate(kTelnetComPort, body.data(), body.size());
}

void ComPortServer::command(ComPortCommand code, const std::uint8_t* value, std::size_t size) {
  // Not used for the baud rate, whose first byte is 0 for ordinary rates too: 9600 is 00 00 25 80.
  // That case tests the whole number instead.
  const bool asks = size == 0 || value[0] == 0;
  // Settings are tried on a copy and answered from it. A value that is not accepted leaves the
  // copy alone, so the answer names the current setting.
  Framing next = framing_;
  switch (code) {
    case ComPortCommand::Signature:
      if (size == 0) {
        answer(code, reinterpret_cast<const std::uint8_t*>(signature_.data()), signature_.size());
      }
      return;
    case ComPortCommand::SetBaudRate: {
      // Fewer than four bytes are treated as a query and answered with the current rate.
      if (size >= 4) {
        const std::uint32_t baud = (std::uint32_t{value[0]} << 24) | (std::uint32_t{value[1]} << 16) |
                                   (std::uint32_t{value[2]} << 8) | value[3];
        if (baud != 0) next.baud = baud;
      }
      const std::uint32_t now = comPortBaudRate(next.baud);
      const std::uint8_t wire[] = {static_cast<std::uint8_t>(now >> 24), static_cast<std::uint8_t>(now >> 16),
                                   static_cast<std::uint8_t>(now >> 8), static_cast<std::uint8_t>(now)};
      answer(code, wire, sizeof wire);
      break;
    }
    case ComPortCommand::SetDataSize:
      if (!asks && value[0] >= 5 && value[0] <= 8) next.dataBits = value[0];
      answer(code, static_cast<std::uint8_t>(next.dataBits));
      break;
    case ComPortCommand::SetParity:
      // A code outside 1 to 5 leaves the parity as it is, and the answer tells the client so.
      if (!asks) next.parity = parityFromComPort(value[0]).value_or(next.parity);
      answer(code, comPortParity(next.parity));
      break;
    case ComPortCommand::SetStopSize:
      if (!asks) next.stopBits = stopBitsFromComPort(value[0]).value_or(next.stopBits);
      answer(code, comPortStopSize(next.stopBits));
      break;
    case ComPortCommand::SetControl:
      if (size >= 1) setControl(value[0]);
      return;
    case ComPortCommand::NotifyModemState:  // a client's poll
      answer(code, modemStateOf(state_, state_));
      return;
    case ComPortCommand::SetModemStateMask:
      if (size >= 1) mask_ = value[0];
      answer(code, mask_);
      return;
    case ComPortCommand::SetLineStateMask:
    case ComPortCommand::PurgeData:
      if (size >= 1) answer(code, value[0]);
      return;
    default:  // line state, flow suspend and resume: nothing to do here
      return;
  }
  // Queries and repeated values get this far too, but do not call the handler.
  const bool changed = next.baud != framing_.baud || next.dataBits != framing_.dataBits ||
                       next.parity != framing_.parity || next.stopBits != framing_.stopBits;
  framing_ = next;
  if (changed && handlers_.framing) handlers_.framing(framing_);
}

void ComPortServer::setControl(std::uint8_t value) {
  ModemOutputs next = controls_;
  // The value itself is the default reply, so DTR on (8) is acknowledged with 8. The cases that
  // ask, or that request something not done here, replace it.
  std::uint8_t reply = value;
  switch (value) {
    // The port does no flow control of its own: the lines are carried, and
    // the ends at either side of them do theirs.
    case kControlAskFlow:
    case kComPortControlNoFlowControl:
    case kControlXonXoff:
    case kControlHardware:
      // A request for hardware flow control (3) is thus answered with 1, none.
      reply = kComPortControlNoFlowControl;
      break;
    case kControlAskBreak:  // a break is taken and has no effect here
      reply = kControlBreakOff;
      break;
    case kControlAskDtr: reply = controls_.dtr ? kComPortControlDtrOn : kComPortControlDtrOff; break;
    case kComPortControlDtrOn: next.dtr = true; break;
    case kComPortControlDtrOff: next.dtr = false; break;
    case kControlAskRts: reply = controls_.rts ? kComPortControlRtsOn : kComPortControlRtsOff; break;
    case kComPortControlRtsOn: next.rts = true; break;
    case kComPortControlRtsOff: next.rts = false; break;
    default:
      // For example, 16 is answered with 14. Other values without a case, such as 5, are echoed
      // and change nothing.
      if (value >= kControlAskInboundFlow && value <= kControlDsrFlow) reply = kControlInboundNone;
      break;
  }
  // Answered even if nothing changes, and before the owner's handler runs.
  answer(ComPortCommand::SetControl, reply);
  if (next == controls_) return;
  controls_ = next;
  if (handlers_.controls) handlers_.controls(controls_);
}

}  // namespace line
