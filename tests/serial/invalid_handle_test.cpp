#include <cstring>
#include <functional>

#include "tests/serial/fixture.h"

namespace serial_test {
namespace {

class InvalidHandle : public DriverTest {};

// Each call, given a null or closed handle, returns its fixed result without
// a single port access and without touching the caller's buffer.
TEST_F(InvalidHandle, EveryCallReturnsItsResultAndTouchesNothing) {
  boot(simMachine());
  // Opened first, so that its record cannot reuse the closed one's memory.
  COM live = ComOpen(kCom2Code, 6, 3, 64, 64);
  ASSERT_NE(live, nullptr);
  COM closed = ComOpen(kCom1Code, 6, 3, 64, 64);
  ASSERT_NE(closed, nullptr);
  ComClose(closed);

  char buffer[8];
  struct Case {
    const char* name;
    std::function<bool(COM)> callIsInert;
  };
  const Case cases[] = {
      {"ComClose", [](COM c) { return ComClose(c) == nullptr; }},
      {"ComFlushRx", [](COM c) { return ComFlushRx(c), true; }},
      {"ComFlushTx", [](COM c) { return ComFlushTx(c), true; }},
      {"ComGets", [&](COM c) { return ComGets(c, buffer, 4, '\n') == nullptr; }},
      {"ComHandshake", [](COM c) { return ComHandshake(c, HS_RTS | HS_CTS, 100), true; }},
      {"ComLenTx", [](COM c) { return ComLenTx(c) == 0; }},
      {"ComPuts", [](COM c) { return ComPuts(c, "abc") == 0; }},
      {"ComRxScan", [](COM c) { return ComRxScan(c, '\n') == 0; }},
  };
  for (COM handle : {static_cast<COM>(nullptr), closed}) {
    for (const Case& c : cases) {
      std::memset(buffer, 'x', sizeof buffer);
      const std::uint64_t accesses = runtime::activity().portAccesses.load();
      EXPECT_TRUE(c.callIsInert(handle)) << c.name;
      EXPECT_EQ(runtime::activity().portAccesses.load(), accesses) << c.name;
      EXPECT_EQ(std::memcmp(buffer, "xxxxxxxx", sizeof buffer), 0) << c.name;
      EXPECT_EQ(head, live) << c.name;
      EXPECT_EQ(record(live)->next, nullptr) << c.name;
      EXPECT_EQ(record(live)->flow.load(), 0) << c.name;
    }
  }
}

}  // namespace
}  // namespace serial_test
