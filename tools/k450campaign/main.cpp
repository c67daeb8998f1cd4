// k450campaign: runs k450demo in simulation mode on scenarios drawn from
// seeds, or on a recorded dialog varied by each seed (--script), judges
// every run independently of the program's code, and checks that each seed
// replays exactly.
//
// k450campaign --help lists its options. --wave: the second run of each
// seed also writes a wave (wave=), so that the replay check shows the wave
// changes nothing in the run.
#include <pthread.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "line/protocol/dialog_script.h"
#include "runtime/bounded_input.h"
#include "tools/k450campaign/progress.h"
#include "tools/k450campaign/runner.h"
#include "tools/k450campaign/scenario.h"
#include "tools/k450campaign/shard.h"
#include "tools/k450campaign/summary.h"
#include "tools/k450campaign/verdict.h"
#include "version/version.h"

namespace {

struct Options {
  std::uint64_t seeds = 100;
  std::uint64_t first = 1;
  unsigned jobs = std::max(1u, std::thread::hardware_concurrency());
  std::string program;
  std::set<std::uint64_t> skip;
  std::optional<campaign::Shard> shard;
  campaign::SeedRange campaign;  // a shard's whole campaign
  std::vector<std::string> merge;  // summaries to add up instead of running
  std::string scriptPath;          // a recorded dialog to vary
  line::DialogScript script;
  bool wave = false;
  bool verbose = false;
  bool help = false;
  bool version = false;
};

// Ends the process with status 2. Callers rely on it not returning: merge, for one, uses a summary
// right after the check that it exists.
[[noreturn]] void usage(const std::string& why) {
  std::fprintf(stderr, "k450campaign: %s\nTry 'k450campaign --help'.\n", why.c_str());
  std::exit(2);
}

std::uint64_t number(const std::string& text, std::string_view option) {
  char* end = nullptr;
  // strtoull reports overflow only through errno and doesn't clear it on success, so an old value
  // would look like an error.
  errno = 0;
  const unsigned long long value = std::strtoull(text.c_str(), &end, 10);
  // An empty text leaves *end at '\0' and needs its own test. The minus sign does too, because
  // strtoull would turn "-1" into 18446744073709551615 without an error.
  if (errno != 0 || text.empty() || *end != '\0' || text[0] == '-') usage(std::string(option) + " takes a number");
  return value;
}

// The options; the parser and --help read this one table.
struct OptionEntry {
  std::string_view name;   // "--seeds"
  std::string_view value;  // "N"; empty: a flag
  std::string_view help;
  void (*apply)(Options& options, const std::string& value);
  std::string_view shortName = {};
};

constexpr OptionEntry kOptions[] = {
    {"--seeds", "N", "how many seeds to run (default 100)",
     [](Options& o, const std::string& v) { o.seeds = number(v, "--seeds"); }},
    {"--first", "S", "the first seed (default 1)",
     [](Options& o, const std::string& v) { o.first = number(v, "--first"); }},
    {"--jobs", "J", "runs at once (default: one per core)",
     [](Options& o, const std::string& v) {
       o.jobs = static_cast<unsigned>(std::max<std::uint64_t>(1, number(v, "--jobs")));
     }},
    {"--program", "PATH", "the k450demo to run (default: the one beside this)",
     [](Options& o, const std::string& v) { o.program = v; }},
    {"--shard", "K/N", "only the K-th of N equal slices of those seeds",
     [](Options& o, const std::string& v) {
       o.shard = campaign::parseShard(v);
       if (!o.shard) usage("--shard takes K/N with K from 1 to N");
     }},
    {"--merge", "FILE...", "adds up the summaries of shards' outputs; runs nothing",
     [](Options& o, const std::string& v) { o.merge.push_back(v); }},
    {"--script", "PATH", "varies this recorded dialog in place of the instrument",
     [](Options& o, const std::string& v) { o.scriptPath = v; }},
    {"--skip", "S,S...", "seeds to leave out",
     [](Options& o, const std::string& v) {
       std::istringstream list(v);
       for (std::string seed; std::getline(list, seed, ',');) o.skip.insert(number(seed, "--skip"));
     }},
    {"--wave", "", "the replay of each seed also writes a wave",
     [](Options& o, const std::string&) { o.wave = true; }},
    {"--verbose", "", "every seed's scenario, files and command; keeps them",
     [](Options& o, const std::string&) { o.verbose = true; }},
    {"--help", "", "this text", [](Options& o, const std::string&) { o.help = true; }, "-h"},
    {"--version", "", "the version", [](Options& o, const std::string&) { o.version = true; }},
};

std::string helpText() {
  std::string text =
      "Usage: k450campaign [OPTION...]\n"
      "Runs k450demo in simulation mode on scenarios drawn from seeds, judges each run\n"
      "from what it left and runs every seed twice to check that it replays.\n"
      "Status 0 when every seed passed, 1 when one failed, 2 for a bad command line.\n\n";
  for (const OptionEntry& entry : kOptions) {
    std::string option = "  ";
    if (!entry.shortName.empty()) option += std::string(entry.shortName) + ", ";
    option += std::string(entry.name) + (entry.value.empty() ? "" : " " + std::string(entry.value));
    // Pads the option to 23 columns so the help texts line up; a longer one still gets one blank
    // before its text.
    option.resize(std::max<std::size_t>(option.size() + 1, 23), ' ');
    text += option + std::string(entry.help) + "\n";
  }
  return text;
}

// The k450demo beside this program: in the build tree
// (build/<preset>/tools/k450campaign/ and build/<preset>/app/), or installed
// in the same bin folder.
std::filesystem::path defaultProgram() {
  // Asks the kernel for this program's own path, so the result doesn't depend on the current
  // folder or on how the program was called. The build tree is the fallback; whether a program is
  // there is checked in parse.
  const auto self = std::filesystem::read_symlink("/proc/self/exe");
  const auto installed = self.parent_path() / "k450demo";
  if (::access(installed.c_str(), X_OK) == 0) return installed;
  return self.parent_path().parent_path().parent_path() / "app" / "k450demo";
}

Options parse(int argc, char** argv) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const OptionEntry* entry = nullptr;
    for (const OptionEntry& candidate : kOptions) {
      if (arg == candidate.name || arg == candidate.shortName) entry = &candidate;
    }
    if (entry == nullptr) usage("unknown argument " + runtime::quotedPrefix(arg));
    if (entry->name == "--merge") {
      if (i + 1 >= argc) usage("--merge takes the files to merge");
      while (i + 1 < argc) entry->apply(options, argv[++i]);
      break;
    }
    std::string value;
    if (!entry->value.empty()) {
      if (i + 1 >= argc) usage(arg + " takes a value");
      value = argv[++i];
    }
    entry->apply(options, value);
  }
  if (options.help || options.version || !options.merge.empty()) return options;
  if (options.shard) {
    options.campaign = campaign::SeedRange{options.first, options.seeds};
    const campaign::SeedRange slice = campaign::shardRange(options.first, options.seeds, *options.shard);
    options.first = slice.first;
    options.seeds = slice.seeds;
  }
  if (options.program.empty()) options.program = defaultProgram().string();
  options.program = std::filesystem::absolute(options.program).string();
  if (::access(options.program.c_str(), X_OK) != 0) usage(runtime::shownName(options.program) + ": not an executable program");
  if (!options.scriptPath.empty()) {
    try {
      options.script = line::loadDialogScript("--script", options.scriptPath);
    } catch (const line::DialogScriptError& error) {
      usage(error.what());
    }
    // The varied script is written whole to each seed's folder: a replay
    // reads the recorded one again, from where it was.
    options.scriptPath = std::filesystem::absolute(options.scriptPath).string();
  }
  return options;
}

// Results shared by the workers. The mutex guards the summary while they run; main uses it without
// the lock only after joining them.
struct Tally {
  std::mutex mutex;
  campaign::Summary summary;
};

unsigned terminalColumns() {
  // 0 stands for an unknown width, as when the output goes to a file or a pipe.
  winsize size = {};
  return ::ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 ? size.ws_col : 0;
}

// Also the key under which the summary counts endings, so runs with equal text fall into one
// count.
std::string ending(const campaign::Verdict& verdict, const campaign::RunOutput& run) {
  return std::string(campaign::screenKindName(verdict.finalScreen)) + " screen, exit " +
         (run.exitStatus ? std::to_string(*run.exitStatus) : "by signal " + std::to_string(run.signal));
}

// Two runs agree when these strings are equal. An output that is absent counts like an empty one,
// and a run ended by signal 11 gives -11, which can't be mistaken for an exit status. The journal
// and standard error are not compared.
std::string outputFingerprint(const campaign::RunOutput& run) {
  return std::to_string(campaign::fingerprint(run.trace.value_or(""))) + "/" +
         std::to_string(campaign::fingerprint(run.screen.value_or(""))) + "/" +
         std::to_string(campaign::fingerprint(run.log.value_or(""))) + "/" +
         std::to_string(run.exitStatus.value_or(-run.signal));
}

[[gnu::format(printf, 1, 2)]] std::string formatted(const char* format, ...) {
  std::va_list args;
  va_start(args, format);
  // The first vsnprintf uses up args, so the second pass needs its own copy.
  std::va_list again;
  va_copy(again, args);
  // Measures without writing. For "seed %llu" with 42 it returns 7; the buffer gets 8 bytes
  // because vsnprintf also writes a final NUL, which pop_back then removes. A formatting error
  // gives an empty string.
  const int size = std::vsnprintf(nullptr, 0, format, args);
  va_end(args);
  std::string text(static_cast<std::size_t>(std::max(size, 0)) + 1, '\0');
  std::vsnprintf(text.data(), text.size(), format, again);
  va_end(again);
  text.pop_back();
  return text;
}

struct SeedResult {
  bool passed = false;
  std::string report;  // a failure, or everything with --verbose
  bool stopped = false;  // cut short by a stop signal: neither passed nor failed
};

// SIGINT, SIGTERM or SIGHUP, once one has come: no seed starts after it,
// and the seeds running then are not judged (their runs may have had the
// signal too) and leave no files behind.
std::atomic<int> stopSignal{0};

// Runs one seed twice; it passes when both runs pass and agree.
SeedResult runSeed(std::uint64_t seed, const Options& options, Tally& tally) {
  namespace fs = std::filesystem;
  const campaign::Scenario scenario = options.scriptPath.empty() ? campaign::drawScenario(seed)
                                                                 : campaign::drawScriptScenario(seed, options.script);
  const fs::path dir = fs::temp_directory_path() / ("k450campaign." + std::to_string(::getpid()) + "." +
                                                    std::to_string(seed));
  fs::create_directories(dir);
  // A seed that cannot be run (the program cannot be started, its files
  // cannot be written) fails with the reason alone: nothing of it to keep.
  const auto runIn = [&](const campaign::RunSettings& settings) {
    try {
      return campaign::runScenario(scenario, dir.string(), settings);
    } catch (...) {
      fs::remove_all(dir);
      throw;
    }
  };
  const auto stopped = [&] {
    if (stopSignal.load() == 0) return false;
    fs::remove_all(dir);
    return true;
  };
  campaign::RunSettings settings;
  settings.program = options.program;
  const campaign::RunOutput first = runIn(settings);
  if (stopped()) return {false, "", true};
  campaign::Verdict verdict = campaign::judge(scenario, first);
  if (verdict.passed()) {
    campaign::RunSettings replay = settings;
    if (options.wave) replay.moreItems = " wave=" + (dir / "wave.vcd").string();
    const campaign::RunOutput again = runIn(replay);
    if (stopped()) return {false, "", true};
    if (outputFingerprint(again) != outputFingerprint(first)) {
      verdict.problems.push_back("a second run of the seed differs (trace, screen, log or exit)");
    }
  }
  {
    std::lock_guard lock(tally.mutex);
    tally.summary.endings[ending(verdict, first)]++;
    tally.summary.lines += verdict.linesLogged;
    if (verdict.passed()) {
      ++tally.summary.passed;
    } else {
      tally.summary.failed.push_back(seed);
    }
  }
  if (verdict.passed() && !options.verbose) {
    fs::remove_all(dir);
    return {true, ""};
  }
  std::string report;
  if (!verdict.passed()) {
    report += formatted("FAIL seed %llu: %s\n", static_cast<unsigned long long>(seed), ending(verdict, first).c_str());
    for (const std::string& problem : verdict.problems) report += "  " + problem + "\n";
    const std::string script = options.scriptPath.empty() ? "" : " --script " + options.scriptPath;
    report += formatted("  replay: %s --program %s%s --first %llu --seeds 1 --verbose\n",
                        fs::read_symlink("/proc/self/exe").c_str(), options.program.c_str(), script.c_str(),
                        static_cast<unsigned long long>(seed));
  }
  if (options.verbose) {
    report += formatted("seed %llu: %s, %zu lines logged\n%s  files: %s\n  run: %s\n",
                        static_cast<unsigned long long>(seed), ending(verdict, first).c_str(), verdict.linesLogged,
                        scenario.describe().c_str(), dir.c_str(),
                        campaign::commandLine(scenario, dir.string(), options.program).c_str());
  }
  return {verdict.passed(), report};
}

// Prints the summary of the shards whose outputs are in `files`.
int merge(const std::vector<std::string>& files) {
  std::vector<campaign::Summary> shards;
  for (const std::string& file : files) {
    std::ifstream in(file, std::ios::binary);
    if (!in) usage(runtime::shownName(file) + ": cannot be read");
    std::ostringstream text;
    text << in.rdbuf();
    std::optional<campaign::Summary> summary = campaign::parseSummary(text.str());
    if (!summary) usage(runtime::shownName(file) + ": holds no campaign summary (did the shard finish?)");
    shards.push_back(std::move(*summary));
  }
  try {
    const campaign::Summary whole = campaign::mergeSummaries(std::move(shards));
    std::fputs(campaign::formatSummary(whole).c_str(), stdout);
    return whole.failed.empty() ? 0 : 1;
  } catch (const std::invalid_argument& error) {
    usage(std::string("the summaries do not cover one range: ") + error.what());
  }
}

}  // namespace

int main(int argc, char** argv) {
  const Options options = parse(argc, argv);
  if (options.help) {
    std::fputs(helpText().c_str(), stdout);
    return 0;
  }
  if (options.version) {
    std::fputs(version::versionText("k450campaign").c_str(), stdout);
    return 0;
  }
  if (!options.merge.empty()) return merge(options.merge);
  // The stop signals are taken by one thread of their own, so that every
  // worker finishes its seed and removes its files; the runs get them
  // unblocked (runner.cpp).
  sigset_t stops;
  ::sigemptyset(&stops);
  for (const int signal : {SIGINT, SIGTERM, SIGHUP}) ::sigaddset(&stops, signal);
  ::pthread_sigmask(SIG_BLOCK, &stops, nullptr);
  std::thread([stops] {
    int signal = 0;
    if (::sigwait(&stops, &signal) == 0) stopSignal.store(signal);
  }).detach();
  const auto start = std::chrono::steady_clock::now();
  Tally tally;
  campaign::Progress progress(stdout, ::isatty(STDOUT_FILENO) == 1, options.seeds, terminalColumns());
  std::atomic<std::uint64_t> next{0};
  std::vector<std::thread> workers;
  for (unsigned j = 0; j < std::min<std::uint64_t>(options.jobs, std::max<std::uint64_t>(1, options.seeds)); ++j) {
    workers.emplace_back([&] {
      for (std::uint64_t i; stopSignal.load() == 0 && (i = next++) < options.seeds;) {
        const std::uint64_t seed = options.first + i;
        if (options.skip.count(seed) != 0) {
          {
            std::lock_guard lock(tally.mutex);
            ++tally.summary.skipped;
          }
          progress.seedDone(false, "");
          continue;
        }
        SeedResult result;
        try {
          result = runSeed(seed, options, tally);
        } catch (const std::exception& error) {
          {
            std::lock_guard lock(tally.mutex);
            tally.summary.failed.push_back(seed);
          }
          result.report = formatted("FAIL seed %llu: %s\n", static_cast<unsigned long long>(seed), error.what());
        }
        if (result.stopped) break;
        progress.seedDone(!result.passed, result.report);
      }
    });
  }
  for (std::thread& worker : workers) worker.join();
  progress.finish();
  if (const int signal = stopSignal.load()) {
    // Ended as the signal ends a program, and without a summary, which a
    // shard's output must not have unless it ran every seed.
    std::fflush(stdout);
    std::signal(signal, SIG_DFL);
    ::pthread_sigmask(SIG_UNBLOCK, &stops, nullptr);
    ::raise(signal);
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

  tally.summary.first = options.first;
  tally.summary.seeds = options.seeds;
  tally.summary.seconds = seconds;
  tally.summary.jobs = options.jobs;
  tally.summary.shard = options.shard;
  tally.summary.campaign = options.campaign;
  std::fputs(campaign::formatSummary(tally.summary).c_str(), stdout);
  return tally.summary.failed.empty() ? 0 : 1;
}
