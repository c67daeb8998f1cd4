// k450campaign: runs k450demo in simulation mode on scenarios drawn from
// seeds, judges every run independently of the program's code, and checks
// that each seed replays exactly.
//
//   k450campaign [--seeds N] [--first S] [--jobs J] [--program PATH]
//                [--skip S,S...] [--verbose]
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tools/k450campaign/runner.h"
#include "tools/k450campaign/scenario.h"
#include "tools/k450campaign/verdict.h"

namespace {

struct Options {
  std::uint64_t seeds = 100;
  std::uint64_t first = 1;
  unsigned jobs = std::max(1u, std::thread::hardware_concurrency());
  std::string program;
  std::set<std::uint64_t> skip;
  bool verbose = false;
};

[[noreturn]] void usage(const std::string& why) {
  std::fprintf(stderr,
               "k450campaign: %s\nusage: k450campaign [--seeds N] [--first S] [--jobs J] [--program PATH]"
               " [--skip S,S...] [--verbose]\n",
               why.c_str());
  std::exit(2);
}

std::uint64_t number(const char* text, const char* option) {
  char* end = nullptr;
  errno = 0;
  const unsigned long long value = std::strtoull(text, &end, 10);
  if (errno != 0 || end == text || *end != '\0' || text[0] == '-') usage(std::string(option) + " takes a number");
  return value;
}

Options parse(int argc, char** argv) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    auto value = [&]() -> const char* {
      if (i + 1 >= argc) usage(arg + " takes a value");
      return argv[++i];
    };
    if (arg == "--seeds") {
      options.seeds = number(value(), "--seeds");
    } else if (arg == "--first") {
      options.first = number(value(), "--first");
    } else if (arg == "--jobs") {
      options.jobs = static_cast<unsigned>(std::max<std::uint64_t>(1, number(value(), "--jobs")));
    } else if (arg == "--program") {
      options.program = value();
    } else if (arg == "--skip") {
      std::istringstream list(value());
      for (std::string seed; std::getline(list, seed, ',');) options.skip.insert(number(seed.c_str(), "--skip"));
    } else if (arg == "--verbose") {
      options.verbose = true;
    } else {
      usage("unknown argument " + arg);
    }
  }
  if (options.program.empty()) {
    // Beside us in the build tree: build/<preset>/tools/k450campaign/.
    const auto self = std::filesystem::read_symlink("/proc/self/exe");
    options.program = (self.parent_path().parent_path().parent_path() / "app" / "k450demo").string();
  }
  options.program = std::filesystem::absolute(options.program).string();
  if (::access(options.program.c_str(), X_OK) != 0) usage(options.program + ": not an executable program");
  return options;
}

struct Tally {
  std::mutex mutex;
  std::uint64_t passed = 0;
  std::uint64_t skipped = 0;
  std::vector<std::uint64_t> failed;
  std::map<std::string, std::uint64_t> endings;
  std::uint64_t lines = 0;
};

std::string ending(const campaign::Verdict& verdict, const campaign::RunOutput& run) {
  return std::string(campaign::screenKindName(verdict.finalScreen)) + " screen, exit " +
         (run.exitStatus ? std::to_string(*run.exitStatus) : "by signal " + std::to_string(run.signal));
}

std::string outputFingerprint(const campaign::RunOutput& run) {
  return std::to_string(campaign::fingerprint(run.trace.value_or(""))) + "/" +
         std::to_string(campaign::fingerprint(run.screen.value_or(""))) + "/" +
         std::to_string(campaign::fingerprint(run.log.value_or(""))) + "/" +
         std::to_string(run.exitStatus.value_or(-run.signal));
}

// Runs one seed twice; true when both runs pass and agree.
bool runSeed(std::uint64_t seed, const Options& options, Tally& tally) {
  namespace fs = std::filesystem;
  const campaign::Scenario scenario = campaign::drawScenario(seed);
  const fs::path dir = fs::temp_directory_path() / ("k450campaign." + std::to_string(::getpid()) + "." +
                                                    std::to_string(seed));
  fs::create_directories(dir);
  const campaign::RunSettings settings{options.program};
  const campaign::RunOutput first = campaign::runScenario(scenario, dir.string(), settings);
  campaign::Verdict verdict = campaign::judge(scenario, first);
  if (verdict.passed()) {
    const campaign::RunOutput again = campaign::runScenario(scenario, dir.string(), settings);
    if (outputFingerprint(again) != outputFingerprint(first)) {
      verdict.problems.push_back("a second run of the seed differs (trace, screen, log or exit)");
    }
  }
  std::lock_guard lock(tally.mutex);
  tally.endings[ending(verdict, first)]++;
  tally.lines += verdict.linesLogged;
  if (verdict.passed() && !options.verbose) {
    fs::remove_all(dir);
    ++tally.passed;
    return true;
  }
  if (verdict.passed()) {
    ++tally.passed;
  } else {
    tally.failed.push_back(seed);
    std::printf("FAIL seed %llu: %s\n", static_cast<unsigned long long>(seed), ending(verdict, first).c_str());
    for (const std::string& problem : verdict.problems) std::printf("  %s\n", problem.c_str());
    std::printf("  replay: %s --program %s --first %llu --seeds 1 --verbose\n",
                fs::read_symlink("/proc/self/exe").c_str(), options.program.c_str(),
                static_cast<unsigned long long>(seed));
  }
  if (options.verbose) {
    std::printf("seed %llu: %s, %zu lines logged\n%s  files: %s\n  run: %s\n",
                static_cast<unsigned long long>(seed), ending(verdict, first).c_str(), verdict.linesLogged,
                scenario.describe().c_str(), dir.c_str(),
                campaign::commandLine(scenario, dir.string(), options.program).c_str());
  }
  std::fflush(stdout);
  return verdict.passed();
}

}  // namespace

int main(int argc, char** argv) {
  const Options options = parse(argc, argv);
  const auto start = std::chrono::steady_clock::now();
  Tally tally;
  std::atomic<std::uint64_t> next{0};
  std::vector<std::thread> workers;
  for (unsigned j = 0; j < std::min<std::uint64_t>(options.jobs, std::max<std::uint64_t>(1, options.seeds)); ++j) {
    workers.emplace_back([&] {
      for (std::uint64_t i; (i = next++) < options.seeds;) {
        const std::uint64_t seed = options.first + i;
        if (options.skip.count(seed) != 0) {
          std::lock_guard lock(tally.mutex);
          ++tally.skipped;
          continue;
        }
        try {
          runSeed(seed, options, tally);
        } catch (const std::exception& error) {
          std::lock_guard lock(tally.mutex);
          tally.failed.push_back(seed);
          std::printf("FAIL seed %llu: %s\n", static_cast<unsigned long long>(seed), error.what());
        }
      }
    });
  }
  for (std::thread& worker : workers) worker.join();
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

  std::printf("k450campaign: seeds %llu..%llu, %llu passed, %zu failed, %llu skipped, %.1f s on %u jobs\n",
              static_cast<unsigned long long>(options.first),
              static_cast<unsigned long long>(options.first + options.seeds - 1),
              static_cast<unsigned long long>(tally.passed), tally.failed.size(), static_cast<unsigned long long>(tally.skipped), seconds,
              options.jobs);
  for (const auto& [how, count] : tally.endings) {
    std::printf("  %6llu ended on the %s\n", static_cast<unsigned long long>(count), how.c_str());
  }
  std::printf("  %llu log lines checked\n", static_cast<unsigned long long>(tally.lines));
  if (!tally.failed.empty()) {
    std::printf("  failed seeds:");
    for (std::uint64_t seed : tally.failed) std::printf(" %llu", static_cast<unsigned long long>(seed));
    std::printf("\n");
  }
  return tally.failed.empty() ? 0 : 1;
}
