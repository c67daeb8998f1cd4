// A campaign's summary as it prints it last, read back and merged: the
// summaries of the shards of one seed range add up to the summary of the
// whole range.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "tools/k450campaign/shard.h"

namespace campaign {

struct Summary {
  std::uint64_t first = 1;  // the seed range run
  std::uint64_t seeds = 0;
  std::uint64_t passed = 0;
  std::uint64_t skipped = 0;
  std::vector<std::uint64_t> failed;
  std::map<std::string, std::uint64_t> endings;  // how runs ended, and how often
  std::uint64_t lines = 0;                       // log lines checked
  double seconds = 0;  // wall time; merged: the longest shard's
  unsigned jobs = 1;   // merged: all shards' together
  // A shard's: which of how many, and the whole campaign's seeds, so that
  // a merge can tell a shard that never came back.
  std::optional<Shard> shard;
  SeedRange campaign;
};

// The text k450campaign ends with:
//   k450campaign: seeds 1..400, 399 passed, 1 failed, 0 skipped, 57.4 s on 2 jobs
//     shard 1/3 of seeds 1..1200        (a shard's only)
//     312 ended on the menu screen, exit 0
//     ...
//     5120 log lines checked
//     failed seeds: 17
std::string formatSummary(const Summary& summary);

// The summary in a campaign's output (the lines from its first line on),
// or nullopt when the output holds none.
std::optional<Summary> parseSummary(const std::string& output);

// One summary of shards that together cover one seed range once, in any
// order; throws std::invalid_argument naming a gap or an overlap, or a
// shard of the campaign missing (summaries that name their shard: every one
// of the N must be there; those of older versions, which do not, are
// checked for gaps and overlaps alone).
Summary mergeSummaries(std::vector<Summary> shards);

}  // namespace campaign
