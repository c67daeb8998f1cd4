#include "line/protocol/com_port_client.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace line {
namespace {

using Bytes = std::string;
using namespace std::string_literals;

// A client with everything it hands out recorded.
struct Session {
  explicit Session(bool followModemState = true)
      : client(
            {
                [this](const std::uint8_t* d, std::size_t n) { sent.append(reinterpret_cast<const char*>(d), n); },
                [this](const std::uint8_t* d, std::size_t n) { data.append(reinterpret_cast<const char*>(d), n); },
                [this](const ModemInputs& i) { inputs.push_back(i); },
                [this](const std::string& w) { warnings.push_back(w); },
            },
            followModemState) {}
  void receive(const Bytes& bytes) {
    client.received(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
  }
  Bytes takeSent() { return std::exchange(sent, {}); }

  Bytes sent;
  Bytes data;
  std::vector<ModemInputs> inputs;
  std::vector<std::string> warnings;
  ComPortClient client;
};

Bytes sb(const Bytes& body) { return "\xff\xfa\x2c" + body + "\xff\xf0"; }

const Bytes kOpening = "\xff\xfb\x2c" "\xff\xfd\x00"s "\xff\xfb\x00"s "\xff\xfd\x03" "\xff\xfb\x03";
// What the server hears once it has agreed, for 1200 baud 7E2, DTR on, RTS
// off: flow control off, the rate and frame, the lines, the mask (0xFF
// doubled).
const Bytes kSettings = sb("\x05\x01"s) + sb("\x01\x00\x00\x04\xb0"s) +
                        sb("\x02\x07") + sb("\x03\x03") + sb("\x04\x02") + sb("\x05\x08") +
                        sb("\x05\x0c") + sb("\x0b\xff\xff");

Framing framing7e2() {
  Framing f;
  f.baud = 115200.0 / 96;
  f.dataBits = 7;
  f.parity = Parity::Even;
  f.stopBits = 2.0;
  return f;
}

ModemInputs lines(bool cts, bool dsr, bool dcd, bool ri) { return ModemInputs{cts, dsr, dcd, ri}; }
const ModemInputs kConnected = lines(true, true, true, false);

TEST(ComPortClient, OpensWithTheNegotiationAndHoldsSettingsUntilTheServerAgrees) {
  Session s;
  s.client.setFraming(framing7e2());
  s.client.setModemOutputs(ModemOutputs{true, false});
  s.client.start();
  EXPECT_EQ(s.takeSent(), kOpening);
  EXPECT_EQ(s.inputs, std::vector<ModemInputs>{kConnected});
  s.receive("\xff\xfd\x2c");  // DO COM-PORT-OPTION
  EXPECT_EQ(s.client.state(), ComPortClient::State::Agreed);
  EXPECT_EQ(s.takeSent(), kSettings);
  // Only what changes goes out after that; nothing waits for an answer.
  s.client.setFraming(framing7e2());
  s.client.setModemOutputs(ModemOutputs{true, false});
  EXPECT_EQ(s.takeSent(), "");
  Framing faster = framing7e2();
  faster.baud = 115200.0 / 6;
  s.client.setFraming(faster);
  s.client.setModemOutputs(ModemOutputs{true, true});
  EXPECT_EQ(s.takeSent(), sb("\x01\x00\x00\x4b\x00"s) + sb("\x05\x0b"));
}

TEST(ComPortClient, EscapesIacInData) {
  Session s;
  s.client.start();
  s.receive("\xff\xfd\x2c");
  s.takeSent();
  const std::uint8_t data[] = {'A', 0xFF, 0x00, '\r'};
  s.client.sendData(data, sizeof data);
  EXPECT_EQ(s.takeSent(), "A\xff\xff\x00\r"s);
}

// Data sent before the server has answered goes after the settings, so
// that its port does not take the first request at its old rate.
TEST(ComPortClient, DataWaitsForTheServersAnswer) {
  struct Case {
    const char* what;
    Bytes answer;  // empty: none, the wait given up
    Bytes sent;
  };
  const Case cases[] = {
      {"agreed", "\xff\xfd\x2c", kSettings + "Y@\n"},
      {"refused", "\xff\xfe\x2c", "Y@\n"},
      {"never answered", "", "Y@\n"},
  };
  for (const Case& c : cases) {
    Session s;
    s.client.setFraming(framing7e2());
    s.client.setModemOutputs(ModemOutputs{true, false});
    s.client.start();
    s.takeSent();
    const std::uint8_t request[] = {'Y', '@', '\n'};
    s.client.sendData(request, sizeof request);
    EXPECT_EQ(s.takeSent(), "") << c.what;
    if (c.answer.empty()) {
      s.client.stopWaiting();
    } else {
      s.receive(c.answer);
    }
    EXPECT_EQ(s.takeSent(), c.sent) << c.what;
    s.client.sendData(request, 1);
    EXPECT_EQ(s.takeSent(), "Y") << c.what;
  }
}

// A server's greeting (ser2net's), its answers and notifications, and data
// with a doubled 0xFF and a NOP inside it, as one stream.
const Bytes kServerStream =
    "\xff\xfb\x03\xff\xfd\x03\xff\xfb\x01\xff\xfe\x01\xff\xfd\x00\xff\xfb\x00\xff\xfd\x2c"s +
    sb("\x6b\x00"s) + sb("\x65\x00\x00\x04\xb0"s) + "Y=1" +
    "\xff\xff"s + "2\xff\xf1" + "3\r\n" + sb("\x6b\x31") + sb("\x64ser2net") +
    sb("\x6b\xf0") + "\x00\x80"s + sb("\x6b\x22");

struct Outcome {
  Bytes sent;
  Bytes data;
  std::vector<ModemInputs> inputs;
  bool operator==(const Outcome&) const = default;
};

Outcome run(const std::vector<Bytes>& pieces) {
  Session s;
  s.client.setFraming(framing7e2());
  s.client.setModemOutputs(ModemOutputs{true, false});
  s.client.start();
  for (const Bytes& piece : pieces) s.receive(piece);
  return Outcome{s.sent, s.data, s.inputs};
}

TEST(ComPortClient, DecodesAServerStream) {
  const Outcome whole = run({kServerStream});
  EXPECT_EQ(whole.data, "Y=1\xff" "23\r\n\x00\x80"s);
  // The server's WILL ECHO is refused; its other requests are what was asked.
  EXPECT_EQ(whole.sent, kOpening + "\xff\xfe\x01" + kSettings);
  EXPECT_EQ(whole.inputs, (std::vector<ModemInputs>{kConnected, lines(false, false, false, false),
                                                    lines(true, true, false, false),
                                                    lines(true, true, true, true),
                                                    lines(false, true, false, false)}));
}

TEST(ComPortClient, SameResultWhateverTheSegmentation) {
  const Outcome whole = run({kServerStream});
  for (std::size_t split = 1; split < kServerStream.size(); ++split) {
    EXPECT_EQ(run({kServerStream.substr(0, split), kServerStream.substr(split)}), whole)
        << "split at " << split;
  }
  std::vector<Bytes> bytes;
  for (char c : kServerStream) bytes.emplace_back(1, c);
  EXPECT_EQ(run(bytes), whole) << "a byte at a time";
}

TEST(ComPortClient, ARefusingServerStillCarriesDataWithOneWarning) {
  Session s;
  s.client.setFraming(framing7e2());
  s.client.start();
  s.takeSent();
  s.receive("\xff\xfe\x2c" "ok" + sb("\x6b\x00"s) + "\xff\xfe\x2c");
  EXPECT_EQ(s.client.state(), ComPortClient::State::Refused);
  EXPECT_EQ(s.data, "ok");
  EXPECT_EQ(s.warnings.size(), 1u);
  EXPECT_EQ(s.inputs, std::vector<ModemInputs>{kConnected});
  s.client.setFraming(Framing{});
  s.client.setModemOutputs(ModemOutputs{true, true});
  EXPECT_EQ(s.takeSent(), "");
}

TEST(ComPortClient, LocalIgnoresTheServersModemState) {
  Session s(false);
  s.client.start();
  s.receive("\xff\xfd\x2c" + sb("\x6b\x00"s) + sb("\x6b\x10"));
  EXPECT_EQ(s.inputs, std::vector<ModemInputs>{kConnected});
}

TEST(ComPortClient, ANewSessionNegotiatesAgainAndResendsTheLastSettings) {
  Session s;
  s.client.setFraming(framing7e2());
  s.client.setModemOutputs(ModemOutputs{true, false});
  s.client.start();
  s.receive("\xff\xfd\x2c" + sb("\x6b\x00"s));
  s.takeSent();
  s.client.start();  // reconnected
  EXPECT_EQ(s.takeSent(), kOpening);
  EXPECT_EQ(s.inputs.back(), kConnected);
  s.receive("\xff\xfd\x2c");
  EXPECT_EQ(s.takeSent(), kSettings);
}

// An agreed session that has been told CTS, DSR and DCD are on.
struct AgreedSession : Session {
  AgreedSession() {
    client.start();
    receive("\xff\xfd\x2c" + sb("\x6b\xb0"s));
    takeSent();
  }
};

TEST(ComPortClient, IgnoresMessagesOfTheWrongLengthOrAnUnknownCodeWarningOnceForEachKind) {
  struct Case {
    const char* what;
    Bytes message;
    const char* warning;
  };
  const Case cases[] = {
      // Taken by its first byte, this one would drop CTS, DSR and DCD.
      {"NOTIFY-MODEMSTATE with four bytes", sb("\x6b\x00\x00\x00\x00"s), "wrong length"},
      {"NOTIFY-MODEMSTATE with none", sb("\x6b"), "wrong length"},
      {"SET-BAUDRATE's answer with three bytes", sb("\x65\x00\x4b\x00"s), "wrong length"},
      {"FLOWCONTROL-SUSPEND with a byte", sb("\x6c\x00"s), "wrong length"},
      {"no code at all", sb(""), "empty"},
      {"a code past PURGE-DATA's", sb("\x71\x00"s), "does not know (113)"},
      {"a client's command", sb("\x07\x00"s), "does not know (7)"},
  };
  for (const Case& c : cases) {
    AgreedSession s;
    s.receive(c.message + "ok" + c.message);
    EXPECT_EQ(s.inputs, std::vector<ModemInputs>{kConnected}) << c.what;
    EXPECT_EQ(s.data, "ok") << c.what;
    ASSERT_EQ(s.warnings.size(), 1u) << c.what;
    EXPECT_NE(s.warnings[0].find(c.warning), std::string::npos) << c.what << ": " << s.warnings[0];
    // A well-formed one still counts.
    s.receive(sb("\x6b\x20"s));
    EXPECT_EQ(s.inputs.back(), lines(false, true, false, false)) << c.what;
  }
  // Each kind is said once, however many of each come.
  AgreedSession s;
  for (int i = 0; i < 3; ++i) s.receive(sb("\x6b\x00\x00"s) + sb("\x71") + sb(""));
  EXPECT_EQ(s.warnings.size(), 2u);
}

// IAC SB COM-PORT-OPTION SIGNATURE and text, `size` bytes on the wire in
// all, IAC SE included: a doubled 0xFF, then lines that would make
// readings.
Bytes signatureOfSize(std::size_t size) {
  Bytes body = "\x64\xff\xff"s;
  while (body.size() < size - 5) body += "+1.5\r\n";
  body.resize(size - 5);
  return sb(body);
}

TEST(ComPortClient, DropsASubnegotiationTooLongToBeOneWithNoneOfItTakenForData) {
  struct Case {
    const char* what;
    Bytes stream;
    Bytes data;
    std::size_t warnings;
  };
  const Bytes megabyte = signatureOfSize(1 << 20);
  const Case cases[] = {
      {"a megabyte, then data", megabyte + "+1.5\r\n", "+1.5\r\n", 1},
      {"two, said once", megabyte + "a" + megabyte + "b", "ab", 1},
      {"the longest that is read", signatureOfSize(SubnegotiationGate::kLongest) + "a", "a", 0},
      {"one byte longer", signatureOfSize(SubnegotiationGate::kLongest + 1) + "a", "a", 1},
      {"one that never ends", "a" + megabyte.substr(0, megabyte.size() - 2) + "b", "a", 1},
      // An IAC with anything but SE or IAC after it ends it, as a command.
      {"ended by a NOP", megabyte.substr(0, 100'000) + "\xff\xf1" "a", "a", 1},
      // Taken, it would have the rest inflated, compression never agreed.
      {"one that turns compression on", "\xff\xfa\x56\xff\xf0" "a", "a", 0},
  };
  for (const Case& c : cases) {
    AgreedSession s;
    s.receive(c.stream);
    EXPECT_EQ(s.data, c.data) << c.what;
    EXPECT_EQ(s.warnings.size(), c.warnings) << c.what;
    // What comes after it is read as ever.
    s.receive(sb("\x6b\x20"s) + "z");
    EXPECT_EQ(s.inputs.back(), lines(false, true, false, false)) << c.what;
    EXPECT_EQ(s.data, c.data + "z") << c.what;
  }
}

// Ended by an IAC and a command rather than IAC SE, a subnegotiation of
// any option leaves the command read as one and the data after it as data,
// whole or a byte at a time. The body is a well-formed environment's (IS
// VAR x VALUE y): those are where the parser, left to itself, went wrong.
TEST(ComPortClient, ASubnegotiationEndedByACommandLeavesWhatFollowsAsData) {
  for (const char option : {'\x2c', '\x18', '\x24', '\x27', '\x46', '\x5d', '\xff'}) {
    const Bytes stream = "\xff\xfd\x2c" "\xff\xfa"s + option + "\x00\x00x\x01y\xff\xf1" "a\xff\xff" "b"s + sb("\x6b\x20"s) + "c";
    std::vector<Bytes> bytes;
    for (char c : stream) bytes.emplace_back(1, c);
    for (const Outcome& o : {run({stream}), run(bytes)}) {
      EXPECT_EQ(o.data, "a\xff" "bc") << "option " << int(static_cast<unsigned char>(option));
      EXPECT_EQ(o.inputs.back(), lines(false, true, false, false));
    }
  }
}

TEST(ComPortClient, DropsATooLongSubnegotiationWhateverTheSegmentation) {
  const Bytes stream = "\xff\xfd\x2c" "a" + signatureOfSize(20'000) + "b" + sb("\x6b\x20"s) +
                       "\xff\xfa\x2c\x6b" + Bytes(SubnegotiationGate::kLongest, '\x10') + "\xff\xfb\x03" "c";
  const Outcome whole = run({stream});
  EXPECT_EQ(whole.data, "abc");
  EXPECT_EQ(whole.inputs.back(), lines(false, true, false, false));
  std::vector<Bytes> bytes;
  for (char c : stream) bytes.emplace_back(1, c);
  EXPECT_EQ(run(bytes), whole);
  for (std::size_t split = 1; split < stream.size(); split += 97) {
    EXPECT_EQ(run({stream.substr(0, split), stream.substr(split)}), whole) << "split at " << split;
  }
}

}  // namespace
}  // namespace line
