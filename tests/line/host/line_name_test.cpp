// How messages name a host line: as the description writes it, an IPv6
// host in brackets on both network kinds, a long name by its start.
#include "line/host/line_name.h"

#include <gtest/gtest.h>

#include <string>

namespace line {
namespace {

TEST(LineName, IsWrittenAsTheDescriptionWritesIt) {
  const struct {
    std::string shown;
    std::string expected;
  } cases[] = {
      {ttyLineName("/dev/ttyUSB0"), "tty:/dev/ttyUSB0"},
      {tcpLineName("127.0.0.1", 7001), "tcp:127.0.0.1:7001"},
      {tcpLineName("::1", 7001), "tcp:[::1]:7001"},
      {rfc2217LineName("lab-server", 2217), "rfc2217:lab-server:2217"},
      {rfc2217LineName("fe80::1", 2217), "rfc2217:[fe80::1]:2217"},
      {tcpLineName(std::string(300, 'h'), 1), "tcp:" + std::string(32, 'h') + "... (300 bytes):1"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.shown, c.expected);
}

}  // namespace
}  // namespace line
