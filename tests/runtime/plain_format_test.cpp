/*
 * Checks a formatter that handles plain %s, %d, %u and %% itself and returns a negative length for
 * what it leaves to the library. Both tests go through plain(), which makes a va_list of its
 * arguments and a string of the result. The first table holds accepted formats with their text,
 * the second test those that are declined.
 */
#include "runtime/plain_format.h"

#include <gtest/gtest.h>

#include <climits>
#include <string>

namespace runtime {
namespace {

// formatPlain's text, or "(declined)" when it leaves the format to vsnprintf.
std::string plain(std::size_t capacity, const char* format, ...) {
  // The capacity passed in may be smaller than this buffer but must not be larger.
  char out[256];
  std::va_list args;
  va_start(args, format);
  const int length = formatPlain(out, capacity, format, args);
  va_end(args);
  // The string is built from the returned length, not up to a NUL, so a wrong length shows.
  return length < 0 ? "(declined)" : std::string(out, static_cast<std::size_t>(length));
}

TEST(PlainFormat, WritesWhatPrintfWrites) {
  struct Case {
    std::string got;
    const char* wanted;
  };
  // INT_MIN is listed because its magnitude, 2147483648, does not fit an int. "abc1234" fills a
  // capacity of 7 exactly, so no room for a NUL is asked for.
  const Case cases[] = {
      {plain(256, "PRESS THE ESCAPE KEY TO EXIT"), "PRESS THE ESCAPE KEY TO EXIT"},
      {plain(256, ""), ""},
      {plain(256, "%s", "VELMOR"), "VELMOR"},
      {plain(256, "[%s]", ""), "[]"},
      {plain(256, "%s  %d", "Baudrate is ", 19200), "Baudrate is   19200"},
      {plain(256, "%d|%d|%d", 0, -7, INT_MIN), "0|-7|-2147483648"},
      {plain(256, "%d", INT_MAX), "2147483647"},
      {plain(256, " and logged %u entrys in the file.", UINT_MAX), " and logged 4294967295 entrys in the file."},
      {plain(256, "%s\n\n\rSeconds of Operation  %u", "x", 0u), "x\n\n\rSeconds of Operation  0"},
      {plain(256, "100%% at %u%%", 5u), "100% at 5%"},
      {plain(7, "%s%u", "abc", 1234u), "abc1234"},
      // Pieces of each length a copy treats in its own way.
      {plain(256, "%s|%s|%s|%s|%s|%s|%s|%s", "1", "12", "123", "1234", "1234567", "12345678",
             "123456789abcdefg", "123456789abcdefgh"),
       "1|12|123|1234|1234567|12345678|123456789abcdefg|123456789abcdefgh"},
      {plain(256, "a%ubc%udef%ughij%uklmnopqr%u", 1u, 2u, 3u, 4u, 5u), "a1bc2def3ghij4klmnopqr5"},
  };
  for (const Case& each : cases) EXPECT_EQ(each.got, each.wanted);
}

TEST(PlainFormat, LeavesEverythingElseToTheLibrary) {
  const char* null = nullptr;
  EXPECT_EQ(plain(256, "%5u", 1u), "(declined)");
  EXPECT_EQ(plain(256, "%-3s", "a"), "(declined)");
  EXPECT_EQ(plain(256, "%ld", 1L), "(declined)");
  EXPECT_EQ(plain(256, "%x", 255u), "(declined)");
  EXPECT_EQ(plain(256, "%c", 'a'), "(declined)");
  EXPECT_EQ(plain(256, "ends in %"), "(declined)");
  EXPECT_EQ(plain(256, "%s", null), "(declined)");
  // The same seven characters with room for six: text that does not fit is declined, not cut
  // short.
  EXPECT_EQ(plain(6, "%s%u", "abc", 1234u), "(declined)");
  EXPECT_EQ(plain(3, "four"), "(declined)");
}

}  // namespace
}  // namespace runtime
