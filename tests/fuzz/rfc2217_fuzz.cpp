// Fuzzes the RFC 2217 client's decoding of what a server sends: any bytes
// are taken without a crash, never yield more data than arrived (the line
// hands the UART no more than the host had room for), warn of each kind of
// fault once at most, and give the same result whole as a byte at a time.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "line/protocol/com_port_client.h"

namespace {

struct Outcome {
  std::string sent;
  std::string data;
  std::vector<platform::ModemInputs> inputs;
  int warnings = 0;
  bool operator==(const Outcome&) const = default;
};

Outcome decode(const std::uint8_t* bytes, std::size_t size, std::size_t piece) {
  Outcome outcome;
  line::ComPortClient client(
      {
          [&](const std::uint8_t* d, std::size_t n) { outcome.sent.append(reinterpret_cast<const char*>(d), n); },
          [&](const std::uint8_t* d, std::size_t n) { outcome.data.append(reinterpret_cast<const char*>(d), n); },
          [&](const platform::ModemInputs& i) { outcome.inputs.push_back(i); },
          [&](const std::string&) { ++outcome.warnings; },
      },
      true);
  platform::Framing framing;
  framing.baud = 1200;
  client.setFraming(framing);
  client.setModemOutputs(platform::ModemOutputs{true, true});
  client.start();
  for (std::size_t at = 0; at < size; at += piece) {
    const std::size_t before = outcome.data.size();
    const std::size_t n = std::min(piece, size - at);
    client.received(bytes + at, n);
    if (outcome.data.size() - before > n) std::abort();
  }
  const std::uint8_t echo[] = {0xFF, 'x'};
  client.sendData(echo, sizeof echo);
  // Refused, too long, wrong length, unknown code.
  if (outcome.warnings > 4) std::abort();
  return outcome;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (!(decode(data, size, size == 0 ? 1 : size) == decode(data, size, 1))) std::abort();
  return 0;
}
