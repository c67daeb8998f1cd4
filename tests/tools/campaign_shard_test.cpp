/*
 * Checks how a campaign's seeds are divided into shards and how the shards' summaries come
 * together again. A slice is worked out by `shardRange`, its summary is printed and read back as
 * text, and `mergeSummaries` either joins a set of them or throws, naming the problem. The helpers
 * build summaries whose totals follow from the number of seeds, so that merged figures can be
 * worked out by hand. Refused sets are listed in tables and compared with the whole message.
 */
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "tools/k450campaign/shard.h"
#include "tools/k450campaign/summary.h"

namespace campaign {
namespace {

TEST(Shard, ParsesKOfN) {
  struct Case {
    const char* text;
    std::optional<Shard> shard;
  };
  // K runs from 1 to N, so 8/8 is the last shard of eight while 0/8 and 9/8 lie outside; a sign, a
  // space or anything after N spoils the text.
  const Case cases[] = {
      {"1/8", Shard{1, 8}}, {"8/8", Shard{8, 8}}, {"1/1", Shard{1, 1}},
      {"0/8", std::nullopt}, {"9/8", std::nullopt}, {"1/0", std::nullopt},
      {"1", std::nullopt},  {"1/", std::nullopt},  {"/8", std::nullopt},
      {"-1/8", std::nullopt}, {"1/8x", std::nullopt}, {"1 /8", std::nullopt},
  };
  for (const Case& c : cases) {
    const std::optional<Shard> shard = parseShard(c.text);
    // A mismatch ends the test here, so where `shard` holds a value below, `c.shard` holds one
    // too.
    ASSERT_EQ(shard.has_value(), c.shard.has_value()) << c.text;
    if (shard) {
      EXPECT_EQ(std::pair(shard->index, shard->count), std::pair(c.shard->index, c.shard->count)) << c.text;
    }
  }
}

// The slices follow one another from the first seed, cover every seed once
// and differ in size by one at most.
TEST(Shard, SlicesCoverTheRangeOnceInNearlyEqualParts) {
  struct Case {
    std::uint64_t first, seeds, count;
  };
  // Five seeds in eight shards leave some slices empty, and no seeds leave all of them so. The
  // last two cases sit near the top of 64 bits: the range ends still fit, 18446744073709551600 in
  // the first of them, but in the second the seeds times a shard number above 1 would not.
  const Case cases[] = {{1, 100000, 8}, {1, 40, 8}, {7, 10, 3}, {1, 5, 8}, {1, 0, 4},
                        {18446744073709551000ull, 600, 7}, {1, 18446744073709551000ull, 1000}};
  for (const Case& c : cases) {
    // Where the next slice must start. Each one starting there rules out gaps and overlaps, and
    // the distance covered after the last must be the whole count.
    std::uint64_t next = c.first;
    std::uint64_t smallest = UINT64_MAX, largest = 0;
    for (std::uint64_t k = 1; k <= c.count; ++k) {
      const SeedRange slice = shardRange(c.first, c.seeds, Shard{k, c.count});
      EXPECT_EQ(slice.first, next) << c.seeds << " in " << c.count << ", shard " << k;
      next = slice.first + slice.seeds;
      smallest = std::min(smallest, slice.seeds);
      largest = std::max(largest, slice.seeds);
    }
    EXPECT_EQ(next - c.first, c.seeds) << c.seeds << " in " << c.count;
    EXPECT_LE(largest - smallest, 1u) << c.seeds << " in " << c.count;
  }
}

Summary shardSummary(std::uint64_t first, std::uint64_t seeds, std::vector<std::uint64_t> failed) {
  Summary s;
  s.first = first;
  s.seeds = seeds;
  s.failed = std::move(failed);
  s.passed = seeds - s.failed.size();
  // One seed is given the open-failure ending and the rest the test screen, whatever `failed`
  // says. An empty shard has no endings, as `seeds - 1` would wrap around.
  if (seeds > 0) s.endings = {{"test screen, exit 0", seeds - 1}, {"open-failure screen, exit 3", 1}};
  s.lines = 10 * seeds;
  s.seconds = static_cast<double>(seeds);
  return s;
}

// Shard K of N of the campaign of `seeds` seeds from `first`, as that
// shard's run prints it.
Summary namedShard(std::uint64_t k, std::uint64_t n, std::uint64_t first, std::uint64_t seeds) {
  // The slice comes from the same function that divides a campaign, so these seeds are the ones a
  // merge expects of shard K; a test that wants wrong ones edits the result.
  const SeedRange slice = shardRange(first, seeds, Shard{k, n});
  Summary s = shardSummary(slice.first, slice.seeds, {});
  s.shard = Shard{k, n};
  s.campaign = SeedRange{first, seeds};
  return s;
}

// Shards a merge must refuse, each with the problem it names.
struct Refusal {
  const char* name;
  std::vector<Summary> shards;
  const char* problem;
};

// N is deduced from the table. A merge that returns is reported under the case's name, and an
// exception of another type is not caught here and fails the test.
template <std::size_t N>
void expectRefused(const Refusal (&cases)[N]) {
  for (const Refusal& c : cases) {
    try {
      mergeSummaries(c.shards);
      ADD_FAILURE() << c.name;
    } catch (const std::invalid_argument& error) {
      EXPECT_STREQ(error.what(), c.problem) << c.name;
    }
  }
}

TEST(Summary, ReadsBackWhatItPrintsAfterAnyFailureReport) {
  const Summary named = namedShard(2, 3, 1, 200);
  // Summaries are compared by their printed form, which covers the fields that are printed.
  const std::optional<Summary> namedBack = parseSummary(formatSummary(named));
  ASSERT_TRUE(namedBack && namedBack->shard);
  EXPECT_EQ(formatSummary(*namedBack), formatSummary(named));
  EXPECT_NE(formatSummary(named).find("\n  shard 2/3 of seeds 1..200\n"), std::string::npos) << formatSummary(named);

  const Summary s = shardSummary(11, 5, {13, 12});
  // The report ahead of the summary holds a line worded like one of its endings, with 3 where the
  // summary has 4; the reader must not take it for part of the summary.
  const std::string output = "FAIL seed 13: test screen, exit 0\n  3 ended on the test screen, exit 0\n" +
                             formatSummary(s);
  const std::optional<Summary> back = parseSummary(output);
  ASSERT_TRUE(back);
  EXPECT_EQ(formatSummary(*back), formatSummary(s));
  EXPECT_FALSE(parseSummary("FAIL seed 13: killed\n"));

  // One job is "1 job"; an older "1 jobs" still reads.
  Summary one = shardSummary(1, 3, {});
  one.jobs = 1;
  EXPECT_NE(formatSummary(one).find(" s on 1 job\n"), std::string::npos) << formatSummary(one);
  ASSERT_TRUE(parseSummary(formatSummary(one)));
  EXPECT_EQ(parseSummary(formatSummary(one))->jobs, 1u);
  const std::optional<Summary> older = parseSummary("k450campaign: seeds 1..3, 3 passed, 0 failed, 0 skipped, 0.5 s on 1 jobs\n");
  ASSERT_TRUE(older);
  EXPECT_EQ(older->jobs, 1u);
}

// Summaries that name no shard (an older version's) are merged by their
// ranges alone.
TEST(Summary, MergesShardsInAnyOrderIntoTheWholeRange) {
  // Given out of order, these are 1..5, 6..10, an empty shard at 11 and 11..14. The empty one
  // starts where the next does and must not count as an overlap.
  const Summary merged = mergeSummaries({shardSummary(6, 5, {9}), shardSummary(1, 5, {}),
                                         shardSummary(11, 0, {}), shardSummary(11, 4, {14, 12})});
  EXPECT_EQ(merged.first, 1u);
  EXPECT_EQ(merged.seeds, 14u);
  // 5 and 4 passed, none in the empty shard, and 2 of the last 4.
  EXPECT_EQ(merged.passed, 11u);
  EXPECT_EQ(merged.failed, (std::vector<std::uint64_t>{9, 12, 14}));
  EXPECT_EQ(merged.endings.at("test screen, exit 0"), 11u);
  EXPECT_EQ(merged.endings.at("open-failure screen, exit 3"), 3u);
  EXPECT_EQ(merged.lines, 140u);
  // The longest of the shards' times (5, 5, 0 and 4 s), not their sum of 14.
  EXPECT_EQ(merged.seconds, 5.0);
  EXPECT_EQ(merged.jobs, 4u);
}

// Shards that name themselves merge only when all N of one campaign are
// there: a last shard that never came back is no gap between the others.
TEST(Summary, MergesNamedShardsOnlyWhenEveryOneIsThere) {
  const Summary merged = mergeSummaries({namedShard(3, 3, 1, 200), namedShard(1, 3, 1, 200), namedShard(2, 3, 1, 200)});
  EXPECT_EQ(merged.first, 1u);
  EXPECT_EQ(merged.seeds, 200u);
  EXPECT_FALSE(merged.shard) << "the merge is the whole campaign's summary";

  // Shard 2/3 of 200 seeds is 67..133; one seed fewer makes it 67..132 while it still names the
  // same shard.
  Summary wrongSeeds = namedShard(2, 3, 1, 200);
  wrongSeeds.seeds -= 1;
  // The missing shards can be named with their seeds even when just one shard is given, since it
  // carries the whole campaign's range and N. In the last case 6..10 would fit exactly after 1..5,
  // yet named and unnamed summaries are not mixed.
  const Refusal cases[] = {
      {"the last missing", {namedShard(1, 3, 1, 200), namedShard(2, 3, 1, 200)},
       "shard 3/3 (seeds 134..200) missing, of 3 shards of seeds 1..200"},
      {"the first and last missing", {namedShard(2, 3, 1, 200)},
       "shard 1/3 (seeds 1..66), shard 3/3 (seeds 134..200) missing, of 3 shards of seeds 1..200"},
      {"one twice", {namedShard(1, 2, 1, 10), namedShard(1, 2, 1, 10), namedShard(2, 2, 1, 10)}, "shard 1/2 twice"},
      {"of another campaign", {namedShard(1, 2, 1, 10), namedShard(2, 2, 1, 12)},
       "shard 2/2 of seeds 1..12 is of another campaign than shard 1/2 of seeds 1..10"},
      {"of another split", {namedShard(1, 2, 1, 10), namedShard(2, 3, 1, 10)},
       "shard 2/3 of seeds 1..10 is of another campaign than shard 1/2 of seeds 1..10"},
      {"not its seeds", {namedShard(1, 3, 1, 200), wrongSeeds, namedShard(3, 3, 1, 200)},
       "shard 2/3 ran seeds 67..132, not its 67..133"},
      {"beside one that names none", {namedShard(1, 2, 1, 10), shardSummary(6, 5, {})},
       "seeds 6..10 name no shard, where shard 1/2 is one of 2 shards of seeds 1..10"},
  };
  expectRefused(cases);
}

TEST(Summary, RefusesAGapOrAnOverlap) {
  // With no shard names the ranges are all there is to go by: after 1..5 the next must start at 6,
  // so 11 leaves a gap, and 1 or 4 runs seeds again.
  const Refusal cases[] = {
      {"a shard missing", {shardSummary(1, 5, {}), shardSummary(11, 5, {})}, "seeds missing: 1..5 then 11..15"},
      {"a shard twice", {shardSummary(1, 5, {}), shardSummary(1, 5, {})}, "seeds run twice: 1..5 then 1..5"},
      {"overlapping", {shardSummary(1, 5, {}), shardSummary(4, 5, {})}, "seeds run twice: 1..5 then 4..8"},
  };
  expectRefused(cases);
}

}  // namespace
}  // namespace campaign
