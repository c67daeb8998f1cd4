#include "runtime/event.h"

#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <utility>

namespace runtime {
namespace {

// An event holding `token` among captures of `Padding` bytes: small ones
// are held in place, large ones on the heap. The token's use count shows
// whether the captures are alive, once and only once.
template <std::size_t Padding>
Event holding(const std::shared_ptr<int>& token) {
  return Event([token, padding = std::array<char, Padding>{}] { ++*token; });
}

template <std::size_t Padding>
void checkOwnership() {
  auto token = std::make_shared<int>(0);
  {
    Event first = holding<Padding>(token);
    EXPECT_EQ(token.use_count(), 2);
    Event second(std::move(first));
    EXPECT_FALSE(first);  // NOLINT: a moved-from event is empty
    ASSERT_TRUE(second);
    EXPECT_EQ(token.use_count(), 2);
    second();
    second();
    EXPECT_EQ(*token, 2);

    auto other = std::make_shared<int>(0);
    Event third = holding<Padding>(other);
    third = std::move(second);  // the one it held is released
    EXPECT_EQ(other.use_count(), 1);
    EXPECT_EQ(token.use_count(), 2);
    third();
    EXPECT_EQ(*token, 3);
  }
  EXPECT_EQ(token.use_count(), 1);
}

TEST(Event, OwnsItsCapturesInPlaceAndOnTheHeap) {
  checkOwnership<1>();
  checkOwnership<Event::kInlineBytes>();
}

TEST(Event, PlainCapturesMoveByCopy) {
  struct Counts {
    int runs = 0;
  } counts;
  const int step = 5;
  Event event([&counts, step] { counts.runs += step; });
  Event moved;
  EXPECT_FALSE(moved);
  moved = std::move(event);
  moved();
  EXPECT_EQ(counts.runs, 5);
}

}  // namespace
}  // namespace runtime
