/*
 * Runs the client's half of the session on top of a Telnet object that start() makes anew for each
 * connection. The server's answer to the option moves state_ from Asked to Agreed or Refused, and
 * either one releases the data held until then. Settings are remembered at any time but sent only
 * while Agreed, as differences from what the session last sent. Messages from the server pass a
 * check of code and length before command() sees them, and of these only the modem state has an
 * effect. start() has to come first: until then, data in either direction is dropped.
 */
#include "line/protocol/com_port_client.h"

#include <iterator>
#include <string>
#include <utility>
#include <vector>

namespace line {

using platform::Framing;
using platform::ModemInputs;
using platform::ModemOutputs;

namespace {

// Notifications of every line's state and of every change (RFC 2217's
// default, said once so that no server keeps another).
constexpr std::uint8_t kModemStateMask = 0xFF;

// The length of each value the server sends, by its code less 100; -1:
// any (a signature is text).
constexpr int kValueSizes[] = {
    -1,  // SIGNATURE
    4,   // SET-BAUDRATE
    1,   // SET-DATASIZE
    1,   // SET-PARITY
    1,   // SET-STOPSIZE
    1,   // SET-CONTROL
    1,   // NOTIFY-LINESTATE
    1,   // NOTIFY-MODEMSTATE
    0,   // FLOWCONTROL-SUSPEND
    0,   // FLOWCONTROL-RESUME
    1,   // SET-LINESTATE-MASK
    1,   // SET-MODEMSTATE-MASK
    1,   // PURGE-DATA
};

// The inputs a UART sees when the server's modem state is not known or not followed: a far end
// that is present and ready.
ModemInputs connectedInputs() {
  ModemInputs inputs;
  inputs.cts = inputs.dsr = inputs.dcd = true;
  return inputs;
}

}  // namespace

ComPortClient::ComPortClient(Handlers handlers, bool followModemState)
    : handlers_(std::move(handlers)), followModemState_(followModemState) {}

ComPortClient::~ComPortClient() = default;

void ComPortClient::start() {
  Telnet::Handlers handlers;
  handlers.send = [this](const std::uint8_t* data, std::size_t size) {
    if (handlers_.send) handlers_.send(data, size);
  };
  handlers.data = [this](const std::uint8_t* data, std::size_t size) {
    if (handlers_.data) handlers_.data(data, size);
  };
  handlers.negotiated = [this](std::uint8_t command, std::uint8_t option) {
    negotiated(command, option);
  };
  handlers.heard = [this](std::uint8_t command, std::uint8_t option) {
    // A DONT can reach refused() from here or from negotiated(). Each checks state_ first, so a
    // single refusal is handled once whichever comes first.
    if (command == kTelnetDont && option == kTelnetComPort && state_ == State::Asked) refused();
  };
  handlers.subnegotiation = [this](std::uint8_t option, const std::uint8_t* data,
                                   std::size_t size) { subnegotiation(option, data, size); };
  handlers.overlongSubnegotiation = [this] {
    warn(Warning::Overlong, "the server sent a subnegotiation longer than " +
                                std::to_string(SubnegotiationGate::kLongest) +
                                " bytes; dropping such, none of it taken for data");
  };
  // Eight-bit data both ways, no go-aheads; the COM port ours to set.
  telnet_ = std::make_unique<Telnet>(
      std::vector<Telnet::Option>{{kTelnetBinary, true, true},
                                  {kTelnetSuppressGoAhead, true, true},
                                  {kTelnetComPort, true, false}},
      std::move(handlers));
  // Nothing has been sent on the new connection, so clearing sentFraming_ and sentOutputs_ makes
  // the next sendFraming() and sendModemOutputs() send every setting. framing_, outputs_ and
  // warned_ live on from the session before, but data still held from it is dropped.
  state_ = State::Asked;
  waiting_ = true;
  held_.clear();
  sentFraming_.reset();
  sentOutputs_.reset();
  setInputs(connectedInputs());
  telnet_->ask(kTelnetWill, kTelnetComPort);
  telnet_->ask(kTelnetDo, kTelnetBinary);
  telnet_->ask(kTelnetWill, kTelnetBinary);
  telnet_->ask(kTelnetDo, kTelnetSuppressGoAhead);
  telnet_->ask(kTelnetWill, kTelnetSuppressGoAhead);
}

void ComPortClient::received(const std::uint8_t* data, std::size_t size) {
  if (telnet_) telnet_->received(data, size);
}

void ComPortClient::sendData(const std::uint8_t* data, std::size_t size) {
  if (!telnet_) return;
  if (waiting_) {
    held_.insert(held_.end(), data, data + size);
    return;
  }
  telnet_->sendData(data, size);
}

// Reached on agreement, on refusal, or from the owner when the server stays silent. With waiting_
// cleared, later data goes straight out. A second call sends nothing, since held_ is empty by
// then.
void ComPortClient::stopWaiting() {
  waiting_ = false;
  if (telnet_ && !held_.empty()) telnet_->sendData(held_.data(), held_.size());
  held_.clear();
}

void ComPortClient::setFraming(const Framing& framing) {
  framing_ = framing;
  if (state_ == State::Agreed) sendFraming();
}

void ComPortClient::setModemOutputs(const ModemOutputs& outputs) {
  outputs_ = outputs;
  if (state_ == State::Agreed) sendModemOutputs();
}

void ComPortClient::negotiated(std::uint8_t command, std::uint8_t option) {
  if (option != kTelnetComPort) return;
  // Also taken when a DO follows a refusal. The sent copies are not cleared in that case, so only
  // settings that differ from them go out again.
  if (command == kTelnetDo && state_ != State::Agreed) {
    state_ = State::Agreed;
    const std::uint8_t noFlowControl[] = {static_cast<std::uint8_t>(ComPortCommand::SetControl),
                                          kComPortControlNoFlowControl};
    telnet_->subnegotiate(kTelnetComPort, noFlowControl, sizeof noFlowControl);
    sendFraming();
    sendModemOutputs();
    const std::uint8_t mask[] = {static_cast<std::uint8_t>(ComPortCommand::SetModemStateMask),
                                 kModemStateMask};
    telnet_->subnegotiate(kTelnetComPort, mask, sizeof mask);
    // Last, because it releases the held data, which must follow the rate and frame on the wire.
    stopWaiting();
  } else if (command == kTelnetDont && state_ != State::Refused) {
    refused();
  }
}

void ComPortClient::refused() {
  state_ = State::Refused;
  // The refusal may come after a time of agreement. Going back to the connected inputs keeps the
  // UART from being stuck with, say, CTS off from a last notification that nothing would ever
  // correct.
  setInputs(connectedInputs());
  stopWaiting();
  warn(Warning::Refused,
       "the server refuses the COM-PORT-OPTION (RFC 2217); carrying data only, without the "
       "rate, frame and modem lines");
}

void ComPortClient::warn(Warning kind, const std::string& what) {
  // Each kind is one bit, so that kinds are silenced independently: after Refused (1) and
  // WrongLength (4), warned_ is 5 and UnknownCode (8) is still reported.
  const auto bit = static_cast<unsigned>(kind);
  if ((warned_ & bit) != 0) return;
  warned_ |= bit;
  if (handlers_.warning) handlers_.warning(what);
}

void ComPortClient::subnegotiation(std::uint8_t option, const std::uint8_t* data,
                                   std::size_t size) {
  if (option != kTelnetComPort) return;
  if (size == 0) {
    warn(Warning::WrongLength, "the server sent an empty COM-PORT-OPTION message; ignoring such");
    return;
  }
  // A server's answers and notifications carry the code + 100; it has no
  // business sending the client's commands.
  const std::uint8_t code = data[0];
  // Both bounds must hold before the table is indexed. Code 107 gives index 7, NOTIFY-MODEMSTATE;
  // 113 gives 13, one past the table's last entry, and is unknown.
  if (code < kComPortServerOffset ||
      static_cast<std::size_t>(code - kComPortServerOffset) >= std::size(kValueSizes)) {
    warn(Warning::UnknownCode, "the server sent a COM-PORT-OPTION message with a code this client "
                               "does not know (" + std::to_string(code) + "); ignoring such");
    return;
  }
  const std::size_t index = code - kComPortServerOffset;
  // A value of the wrong length is no value: a NOTIFY-MODEMSTATE of four
  // bytes taken by its first would drop CTS, DSR and DCD.
  const int expected = kValueSizes[index];
  // size counts the code byte too: a SET-BAUDRATE answer has size 5 for its 4 value bytes.
  if (expected >= 0 && size - 1 != static_cast<std::size_t>(expected)) {
    warn(Warning::WrongLength, "the server sent a COM-PORT-OPTION message of the wrong length (code " +
                                   std::to_string(code) + " with " + std::to_string(size - 1) +
                                   " value bytes, not " + std::to_string(expected) +
                                   "); ignoring such");
    return;
  }
  command(static_cast<ComPortCommand>(index), data + 1, size - 1);
}

void ComPortClient::command(ComPortCommand code, const std::uint8_t* value, std::size_t size) {
  // Acknowledgements of the settings change nothing: what was asked is what
  // the UART does, and a server that could not follow garbles, as a wire
  // between two ends set differently would.
  if (code == ComPortCommand::NotifyModemState && size == 1 && followModemState_ &&
      state_ == State::Agreed) {
    setInputs(modemInputsFrom(value[0]));
  }
}

void ComPortClient::sendFraming() {
  if (!framing_) return;
  const Framing& now = *framing_;
  // True for the first sending in a session. It is tested first in each condition below, which
  // keeps the empty sentFraming_ from being dereferenced.
  const bool all = !sentFraming_;
  const auto send = [this](ComPortCommand code, std::vector<std::uint8_t> value) {
    value.insert(value.begin(), static_cast<std::uint8_t>(code));
    telnet_->subnegotiate(kTelnetComPort, value.data(), value.size());
  };
  const std::uint32_t baud = comPortBaudRate(now.baud);
  // Rates are compared as the wire carries them, so a change the server could not see sends
  // nothing: 9600.2 and 9600.4 both round to 9600.
  if (all || comPortBaudRate(sentFraming_->baud) != baud) {
    // Highest byte first: 115200 is 0x0001C200 and goes out as 00 01 C2 00.
    send(ComPortCommand::SetBaudRate,
         {static_cast<std::uint8_t>(baud >> 24), static_cast<std::uint8_t>(baud >> 16),
          static_cast<std::uint8_t>(baud >> 8), static_cast<std::uint8_t>(baud)});
  }
  if (all || sentFraming_->dataBits != now.dataBits) {
    send(ComPortCommand::SetDataSize, {static_cast<std::uint8_t>(now.dataBits)});
  }
  if (all || sentFraming_->parity != now.parity) {
    send(ComPortCommand::SetParity, {comPortParity(now.parity)});
  }
  if (all || comPortStopSize(sentFraming_->stopBits) != comPortStopSize(now.stopBits)) {
    send(ComPortCommand::SetStopSize, {comPortStopSize(now.stopBits)});
  }
  sentFraming_ = now;
}

void ComPortClient::sendModemOutputs() {
  if (!outputs_) return;
  const ModemOutputs& now = *outputs_;
  const auto control = [this](std::uint8_t value) {
    const std::uint8_t command[] = {static_cast<std::uint8_t>(ComPortCommand::SetControl), value};
    telnet_->subnegotiate(kTelnetComPort, command, sizeof command);
  };
  // DTR and RTS are separate messages, so a change of one does not repeat the other.
  if (!sentOutputs_ || sentOutputs_->dtr != now.dtr) {
    control(now.dtr ? kComPortControlDtrOn : kComPortControlDtrOff);
  }
  if (!sentOutputs_ || sentOutputs_->rts != now.rts) {
    control(now.rts ? kComPortControlRtsOn : kComPortControlRtsOff);
  }
  sentOutputs_ = now;
}

// inputs_ is empty until the first call, which is therefore always handed on. After that only
// changes are, so a reconnection with the lines already on is silent.
void ComPortClient::setInputs(const ModemInputs& inputs) {
  if (inputs_ == inputs) return;
  inputs_ = inputs;
  if (handlers_.modemInputs) handlers_.modemInputs(inputs);
}

}  // namespace line
