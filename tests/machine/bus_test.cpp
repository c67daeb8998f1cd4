/*
 * Maps small probe devices onto a Bus and checks where reads and writes land. Each probe answers
 * with its tag plus the offset it was given, so one returned byte shows both which device was
 * reached and whether the address was made relative to its base. Addresses no device claims read
 * as 0xFF and swallow writes.
 */
#include "machine/bus.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <vector>

namespace machine {
namespace {

// Answers a read with its offset plus a tag; remembers writes.
class Probe final : public IoDevice {
 public:
  explicit Probe(std::uint8_t tag) : tag_(tag) {}
  std::uint8_t read(std::uint16_t offset) override { return static_cast<std::uint8_t>(tag_ + offset); }
  void write(std::uint16_t offset, std::uint8_t value) override { writes.push_back({offset, value}); }
  std::vector<std::pair<std::uint16_t, std::uint8_t>> writes;

 private:
  std::uint8_t tag_;
};

TEST(Bus, DispatchesByAddressAndFloatsBetweenDevices) {
  Bus bus;
  Probe pic(0x10);
  Probe uart(0x80);
  Probe last(0x40);
  bus.map(0x20, 2, pic);
  bus.map(0x3F8, 8, uart);
  // This range ends at the top of the address space: its end, 0x10000, does not fit in 16 bits.
  bus.map(0xFFFE, 2, last);
  struct Case {
    std::uint16_t address;
    std::uint8_t value;
  };
  // Mostly the addresses just inside and just outside each range; 0x3FF is offset 7 of the UART,
  // hence 0x80 + 7 = 0x87.
  for (const Case& c : {Case{0x1F, 0xFF}, Case{0x20, 0x10}, Case{0x21, 0x11}, Case{0x22, 0xFF},
                        Case{0x3F7, 0xFF}, Case{0x3F8, 0x80}, Case{0x3FF, 0x87}, Case{0x400, 0xFF},
                        Case{0xFFFD, 0xFF}, Case{0xFFFF, 0x41}}) {
    EXPECT_EQ(bus.read(c.address), c.value) << std::hex << c.address;
  }
  bus.write(0x3FB, 0x03);
  bus.write(0x400, 0x01);  // lost
  ASSERT_EQ(uart.writes.size(), 1u);
  EXPECT_EQ(uart.writes[0], (std::pair<std::uint16_t, std::uint8_t>{3, 0x03}));
  EXPECT_TRUE(pic.writes.empty());
}

TEST(Bus, OverlappingRangesAreRefused) {
  Bus bus;
  Probe a(0);
  Probe b(0);
  bus.map(0x3F8, 8, a);
  // Shares just port 0x3FF with the first range; the next one shares just 0x3F8.
  EXPECT_THROW(bus.map(0x3FF, 2, b), std::logic_error);
  EXPECT_THROW(bus.map(0x3F0, 9, b), std::logic_error);
  // Ends at 0x3F7, so it touches the first range without overlap. It also shows that the refused
  // map at the same base left nothing behind.
  EXPECT_NO_THROW(bus.map(0x3F0, 8, b));
}

}  // namespace
}  // namespace machine
