/*
 * Feeds raw Telnet bytes to the server end of the COM port option (RFC 2217) and compares what it
 * sends back byte for byte. Each test builds a Port, whose callbacks append what the server emits
 * to plain strings and vectors; bytes go in through receive and come out through takeSent. Port
 * starts the server itself, so a test interested in later answers empties the opening requests
 * first.
 */
#include "line/protocol/com_port_server.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace line {
namespace {

using Bytes = std::string;
using namespace std::string_literals;

struct Port {
  Port()
      : server(
            {
                [this](const std::uint8_t* d, std::size_t n) { sent.append(reinterpret_cast<const char*>(d), n); },
                [this](const std::uint8_t* d, std::size_t n) { data.append(reinterpret_cast<const char*>(d), n); },
                [this](const Framing& f) { framings.push_back(f); },
                [this](const ModemOutputs& c) { controls.push_back(c); },
            },
            "k450sim") {
    // The baud query below reads this rate back: 19200 is 0x4b00.
    Framing f;
    f.baud = 19200;
    server.setFraming(f);
    server.setModemState(ModemInputs{true, true, true, false});
    server.start();
  }
  void receive(const Bytes& bytes) {
    server.received(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
  }
  Bytes takeSent() { return std::exchange(sent, {}); }

  Bytes sent;
  Bytes data;
  std::vector<Framing> framings;
  std::vector<ModemOutputs> controls;
  // Declared last so that it is built after the members its callbacks write to; start() in the
  // constructor already makes it send.
  ComPortServer server;
};

Bytes sb(const Bytes& body) { return "\xff\xfa\x2c" + body + "\xff\xf0"; }

TEST(ComPortServer, AsksForTheOptionAndTellsTheLinesOnceTheClientAgrees) {
  Port p;
  EXPECT_EQ(p.takeSent(), "\xff\xfd\x2c" "\xff\xfb\x00"s "\xff\xfd\x00"s "\xff\xfb\x03" "\xff\xfd\x03");
  p.receive("\xff\xfb\x2c");  // WILL COM-PORT-OPTION
  // 0xb0 is DCD 0x80, DSR 0x20 and CTS 0x10.
  EXPECT_EQ(p.takeSent(), sb("\x6b\xb0"));
  // A change is told with its delta bits; one the mask leaves out is not.
  p.server.setModemState(ModemInputs{false, true, true, false});
  EXPECT_EQ(p.takeSent(), sb("\x6b\xa1"));
  p.receive(sb("\x0b\x02"s));  // changes of DSR only
  EXPECT_EQ(p.takeSent(), sb("\x6f\x02"));
  p.server.setModemState(ModemInputs{true, true, true, false});
  EXPECT_EQ(p.takeSent(), "");
  p.server.setModemState(ModemInputs{true, false, true, false});
  // The mask covers the level bits too: CTS and DCD are on, yet only the DSR change bit is left.
  EXPECT_EQ(p.takeSent(), sb("\x6b\x02"));
}

TEST(ComPortServer, AnswersEachSettingWithTheValueInEffect) {
  struct Case {
    const char* name;
    Bytes command;
    Bytes answer;
  };
  // A zero asks for the current value, and a value the port cannot take is answered with the one
  // still in force, so nine data bits gives 8.
  const Case cases[] = {
      {"baud", sb("\x01\x00\x00\x04\xb0"s), sb("\x65\x00\x00\x04\xb0"s)},
      {"baud asked", sb("\x01\x00\x00\x00\x00"s), sb("\x65\x00\x00\x4b\x00"s)},
      {"data bits", sb("\x02\x07"), sb("\x66\x07")},
      {"data bits out of range", sb("\x02\x09"), sb("\x66\x08")},
      {"parity even", sb("\x03\x03"), sb("\x67\x03")},
      {"stop bits asked", sb("\x04\x00"s), sb("\x68\x01")},
      {"hardware flow control: the port does none", sb("\x05\x03"), sb("\x69\x01")},
      {"RTS off", sb("\x05\x0c"), sb("\x69\x0c")},
      {"DTR asked", sb("\x05\x07"), sb("\x69\x08")},
      {"signature", sb(""s + "\x00"s), sb("\x64k450sim")},
      {"modem state polled", sb("\x07"), sb("\x6b\xb0")},
  };
  for (const Case& c : cases) {
    // A new port for each case keeps one setting out of the next answer.
    Port p;
    p.receive("\xff\xfb\x2c");
    p.takeSent();
    p.receive(c.command);
    EXPECT_EQ(p.takeSent(), c.answer) << c.name;
  }
}

TEST(ComPortServer, SettingsReachThePortAndDataIsUnescaped) {
  Port p;
  // No WILL first: a client's command is taken as its agreement.
  p.receive(sb("\x01\x00\x00\x04\xb0"s) + sb("\x03\x02") + sb("\x05\x0c") + "Y@\xff\xff\n");
  EXPECT_TRUE(p.server.agreed());
  // Rate and parity each report a framing, and the second still carries the first's 1200 baud.
  ASSERT_EQ(p.framings.size(), 2u);
  EXPECT_EQ(p.framings.back().baud, 1200);
  EXPECT_EQ(p.framings.back().parity, Parity::Odd);
  EXPECT_EQ(p.controls, (std::vector<ModemOutputs>{{true, false}}));
  EXPECT_EQ(p.data, "Y@\xff\n");
}

}  // namespace
}  // namespace line
