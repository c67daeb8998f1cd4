// One of N equal slices of a campaign's seed range, so that a large
// campaign can be spread over machines or batch jobs and its summaries
// merged afterwards (see summary.h).
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace campaign {

struct Shard {
  std::uint64_t index = 1;  // K, from 1
  std::uint64_t count = 1;  // N
};

// "K/N" with 1 <= K <= N; nullopt for anything else.
std::optional<Shard> parseShard(std::string_view text);

struct SeedRange {
  std::uint64_t first = 1;
  std::uint64_t seeds = 0;
};

// The shard's contiguous part of `seeds` seeds from `first`: the slices
// follow one another, cover the range once and differ by at most one seed.
SeedRange shardRange(std::uint64_t first, std::uint64_t seeds, const Shard& shard);

}  // namespace campaign
