/*
 * Prints a campaign's totals, reads them back from captured output and adds up those of several
 * shards. formatSummary and parseSummary share the marker strings and the head line's wording, so
 * a change to the wording in one must be made in the other or the text will no longer be read.
 * mergeSummaries puts its summaries in seed order and accepts them only if they join without a gap
 * or overlap.
 */
#include "tools/k450campaign/summary.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <sstream>
#include <stdexcept>

namespace campaign {
namespace {

constexpr const char* kEnded = " ended on the ";
constexpr const char* kLines = " log lines checked";
constexpr const char* kFailed = "  failed seeds:";

std::string range(std::uint64_t first, std::uint64_t seeds) {
  // No seeds give an end below the start, such as 1..0, which parseSummary turns back into 0
  // seeds.
  return std::to_string(first) + ".." + std::to_string(first + seeds - 1);
}

}  // namespace

std::string formatSummary(const Summary& s) {
  char head[256];
  std::snprintf(head, sizeof head,
                "k450campaign: seeds %s, %" PRIu64 " passed, %zu failed, %" PRIu64 " skipped, %.1f s on %u jobs\n",
                range(s.first, s.seeds).c_str(), s.passed, s.failed.size(), s.skipped, s.seconds, s.jobs);
  std::string text = head;
  for (const auto& [how, count] : s.endings) {
    char line[64];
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

std::optional<Summary> parseSummary(const std::string& output) {
  std::istringstream lines(output);
  std::string line;
  Summary s;
  bool found = false;
  while (std::getline(lines, line)) {
    if (!found) {
      std::uint64_t last = 0;
      // Read only to be stepped over: the failed seeds themselves come from their own line further
      // down.
      std::size_t failed = 0;
      // All seven values must be read for this to be the head line; lines before it are skipped.
      if (std::sscanf(line.c_str(),
                      "k450campaign: seeds %" SCNu64 "..%" SCNu64 ", %" SCNu64 " passed, %zu failed, %" SCNu64
                      " skipped, %lf s on %u jobs",
                      &s.first, &last, &s.passed, &failed, &s.skipped, &s.seconds, &s.jobs) == 7) {
        found = true;
        s.seeds = last + 1 - s.first;
      }
      continue;
    }
    if (line.rfind(kFailed, 0) == 0) {
      std::istringstream seeds(line.substr(std::string(kFailed).size()));
      for (std::uint64_t seed; seeds >> seed;) s.failed.push_back(seed);
      continue;
    }
    const std::size_t ended = line.find(kEnded);
    std::uint64_t count = 0;
    if (ended != std::string::npos && std::sscanf(line.c_str(), " %" SCNu64, &count) == 1) {
      s.endings[line.substr(ended + std::string(kEnded).size())] += count;
    } else if (line.find(kLines) != std::string::npos) {
      std::sscanf(line.c_str(), " %" SCNu64, &s.lines);
    }
  }
  if (!found) return std::nullopt;
  return s;
}

Summary mergeSummaries(std::vector<Summary> shards) {
  if (shards.empty()) throw std::invalid_argument("no summary to merge");
  std::sort(shards.begin(), shards.end(), [](const Summary& a, const Summary& b) {
    // An empty shard goes ahead of a full one with the same start, or it would be reported as run
    // twice.
    return a.first != b.first ? a.first < b.first : a.seeds < b.seeds;
  });
  Summary whole;
  whole.first = shards.front().first;
  // The default of 1 would count one job too many.
  whole.jobs = 0;
  for (const Summary& shard : shards) {
    // The next shard must start right after what is joined so far: 1..200 then 301..400 is a gap,
    // 1..200 then 150..400 an overlap.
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
  return whole;
}

}  // namespace campaign
