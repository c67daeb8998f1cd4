/*
 * Writes a campaign's closing summary as text, reads such text back, and adds the summaries of
 * several shards into one. The text is the only link between machines, so the writer and the
 * parser must agree on its wording: a phrase changed in one has to change in the other. A merge
 * first checks the shards' identities, where they are named, then sorts by first seed and requires
 * each range to start where the last ended. Any failed check throws before a total is returned.
 */
#include "tools/k450campaign/summary.h"

#include <algorithm>
#include <set>
#include <cinttypes>
#include <cstdio>
#include <sstream>
#include <stdexcept>

namespace campaign {
namespace {

// Shared by formatSummary and parseSummary, except kShard: the parser spells the shard line, like
// the headline, in its own sscanf format, which must be kept in step.
constexpr const char* kEnded = " ended on the ";
constexpr const char* kLines = " log lines checked";
constexpr const char* kFailed = "  failed seeds:";
constexpr const char* kShard = "  shard ";

// Both ends are included: 400 seeds from 1 give "1..400". No seeds from 1 give "1..0", which the
// parser's last + 1 - first turns back into 0.
std::string range(std::uint64_t first, std::uint64_t seeds) {
  return std::to_string(first) + ".." + std::to_string(first + seeds - 1);
}

}  // namespace

std::string formatSummary(const Summary& s) {
  char head[256];
  std::snprintf(head, sizeof head,
                "k450campaign: seeds %s, %" PRIu64 " passed, %zu failed, %" PRIu64 " skipped, %.1f s on %u job%s\n",
                range(s.first, s.seeds).c_str(), s.passed, s.failed.size(), s.skipped, s.seconds, s.jobs,
                s.jobs == 1 ? "" : "s");
  std::string text = head;
  if (s.shard) {
    text += kShard + std::to_string(s.shard->index) + "/" + std::to_string(s.shard->count) + " of seeds " +
            range(s.campaign.first, s.campaign.seeds) + "\n";
  }
  for (const auto& [how, count] : s.endings) {
    char line[64];
    // Padded to six places to line the counts up; a longer count widens its line instead of being
    // cut.
    std::snprintf(line, sizeof line, "  %6" PRIu64, count);
    text += line + std::string(kEnded) + how + "\n";
  }
  text += "  " + std::to_string(s.lines) + kLines + "\n";
  if (!s.failed.empty()) {
    text += kFailed;
    for (std::uint64_t seed : s.failed) text += " " + std::to_string(seed);
    text += "\n";
  }
  return text;
}

// Skips everything before the headline, so a campaign's whole output can be passed in. Later lines
// that fit no pattern are ignored.
std::optional<Summary> parseSummary(const std::string& output) {
  std::istringstream lines(output);
  std::string line;
  Summary s;
  bool found = false;
  while (std::getline(lines, line)) {
    if (!found) {
      std::uint64_t last = 0;
      std::size_t failed = 0;
      // All seven values must be read. A line that matches only in part may already have changed
      // some fields, but the full match overwrites them, and without one the summary is not
      // returned.
      if (std::sscanf(line.c_str(),
                      "k450campaign: seeds %" SCNu64 "..%" SCNu64 ", %" SCNu64 " passed, %zu failed, %" SCNu64
                      " skipped, %lf s on %u job",  // "job" or "jobs"
                      &s.first, &last, &s.passed, &failed, &s.skipped, &s.seconds, &s.jobs) == 7) {
        found = true;
        // The `failed` count is read only to get past it; the seeds themselves come from the
        // "failed seeds:" line.
        s.seeds = last + 1 - s.first;
      }
      continue;
    }
    Shard shard;
    std::uint64_t first = 0;
    std::uint64_t last = 0;
    if (std::sscanf(line.c_str(), "  shard %" SCNu64 "/%" SCNu64 " of seeds %" SCNu64 "..%" SCNu64, &shard.index,
                    &shard.count, &first, &last) == 4) {
      s.shard = shard;
      s.campaign = SeedRange{first, last + 1 - first};
      continue;
    }
    // The line is there only when a seed failed, so without it the list stays empty.
    if (line.rfind(kFailed, 0) == 0) {
      std::istringstream seeds(line.substr(std::string(kFailed).size()));
      for (std::uint64_t seed; seeds >> seed;) s.failed.push_back(seed);
      continue;
    }
    const std::size_t ended = line.find(kEnded);
    std::uint64_t count = 0;
    if (ended != std::string::npos && std::sscanf(line.c_str(), " %" SCNu64, &count) == 1) {
      // The key is all the text after the phrase: "312 ended on the menu screen, exit 0" adds 312
      // under "menu screen, exit 0".
      s.endings[line.substr(ended + std::string(kEnded).size())] += count;
    } else if (line.find(kLines) != std::string::npos) {
      std::sscanf(line.c_str(), " %" SCNu64, &s.lines);
    }
  }
  if (!found) return std::nullopt;
  return s;
}

namespace {

std::string shardName(const Shard& shard) {
  return "shard " + std::to_string(shard.index) + "/" + std::to_string(shard.count);
}

// Summaries that name their shards are of one campaign, and have each of
// its shards once, with the seeds that shard runs.
void checkShards(const std::vector<Summary>& shards) {
  // The first summary that names a shard sets the campaign the others are held to. It points into
  // `shards`, which is not changed here.
  const Summary* named = nullptr;
  for (const Summary& s : shards) {
    if (s.shard && named == nullptr) named = &s;
  }
  if (named == nullptr) return;  // an older version's: the range check alone
  const Shard of = *named->shard;
  const SeedRange whole = named->campaign;
  const std::string campaign = std::to_string(of.count) + " shards of seeds " + range(whole.first, whole.seeds);
  std::set<std::uint64_t> seen;
  for (const Summary& s : shards) {
    // Named and unnamed summaries cannot be mixed, as an unnamed one could not be counted towards
    // the N.
    if (!s.shard) {
      throw std::invalid_argument("seeds " + range(s.first, s.seeds) + " name no shard, where " + shardName(of) +
                                  " is one of " + campaign);
    }
    if (s.shard->count != of.count || s.campaign.first != whole.first || s.campaign.seeds != whole.seeds) {
      throw std::invalid_argument(shardName(*s.shard) + " of seeds " + range(s.campaign.first, s.campaign.seeds) +
                                  " is of another campaign than " + shardName(of) + " of seeds " +
                                  range(whole.first, whole.seeds));
    }
    // Checked before shardRange is asked for the slice. It also keeps `seen` within 1..N, so its
    // size equals N exactly when no shard is missing.
    if (s.shard->index < 1 || s.shard->index > s.shard->count) {
      throw std::invalid_argument(shardName(*s.shard) + " is no shard");
    }
    // The slice is worked out afresh, so a shard that ran only part of its seeds is refused
    // although its name is right.
    const SeedRange slice = shardRange(whole.first, whole.seeds, *s.shard);
    if (s.first != slice.first || s.seeds != slice.seeds) {
      throw std::invalid_argument(shardName(*s.shard) + " ran seeds " + range(s.first, s.seeds) + ", not its " +
                                  range(slice.first, slice.seeds));
    }
    if (!seen.insert(s.shard->index).second) throw std::invalid_argument(shardName(*s.shard) + " twice");
  }
  // The first few missing are named: they come within the first shards
  // given, however many N is.
  constexpr int kNamed = 8;
  std::string missing;
  int listed = 0;
  // Skipped outright when all are present; otherwise it stops at the ninth missing shard, so a
  // huge N costs no long loop.
  for (std::uint64_t k = 1; k <= of.count && seen.size() < of.count; ++k) {
    if (seen.count(k) != 0) continue;
    if (++listed > kNamed) {
      // With N = 1000 and 3 shards given, eight are named and the rest become "989 more".
      missing += ", " + std::to_string(of.count - seen.size() - kNamed) + " more";
      break;
    }
    const SeedRange slice = shardRange(whole.first, whole.seeds, Shard{k, of.count});
    missing += (missing.empty() ? "" : ", ") + shardName(Shard{k, of.count}) + " (seeds " +
               range(slice.first, slice.seeds) + ")";
  }
  if (!missing.empty()) throw std::invalid_argument(missing + " missing, of " + campaign);
}

}  // namespace

// Takes its own copy because it sorts the shards; the caller may pass them in any order.
Summary mergeSummaries(std::vector<Summary> shards) {
  if (shards.empty()) throw std::invalid_argument("no summary to merge");
  checkShards(shards);
  // On equal starts the shorter range goes first. A shard with no seeds, possible when there are
  // more shards than seeds, must precede the one that starts at the same seed, or the check below
  // would report seeds run twice.
  std::sort(shards.begin(), shards.end(), [](const Summary& a, const Summary& b) {
    return a.first != b.first ? a.first < b.first : a.seeds < b.seeds;
  });
  Summary whole;
  whole.first = shards.front().first;
  // Starts at 0 because the default of 1 would be added to the shards' sum.
  whole.jobs = 0;
  for (const Summary& shard : shards) {
    // `whole` covers what has been added so far. After 1..400 the next shard must start at 401:
    // 501 is a gap, 301 an overlap. The first shard passes, since whole.seeds is still 0.
    if (shard.first != whole.first + whole.seeds) {
      const bool gap = shard.first > whole.first + whole.seeds;
      throw std::invalid_argument(std::string(gap ? "seeds missing" : "seeds run twice") + ": " +
                                  range(whole.first, whole.seeds) + " then " + range(shard.first, shard.seeds));
    }
    whole.seeds += shard.seeds;
    whole.passed += shard.passed;
    whole.skipped += shard.skipped;
    whole.failed.insert(whole.failed.end(), shard.failed.begin(), shard.failed.end());
    for (const auto& [how, count] : shard.endings) whole.endings[how] += count;
    whole.lines += shard.lines;
    whole.seconds = std::max(whole.seconds, shard.seconds);
    whole.jobs += shard.jobs;
  }
  std::sort(whole.failed.begin(), whole.failed.end());
  // `shard` is left unset, so formatSummary prints the merged result without a shard line, like an
  // undivided campaign.
  return whole;
}

}  // namespace campaign
