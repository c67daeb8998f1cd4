/*
 * Runs one scenario as a child process in its own directory and collects what it leaves there.
 * runScenario clears old output, writes the input files, spawns the program, waits for it under a
 * watchdog with waitUntil, and then reads the results back. commandLine gives a shell command that
 * starts the program on the same scenario. The file names are fixed, so two runs must not use one
 * directory at the same time.
 */
#include "tools/k450campaign/runner.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <poll.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <vector>

#include "runtime/bounded_input.h"

namespace campaign {
namespace {

// A stream that failed to open stays failed through the write, so the one check after it covers
// both.
void writeFile(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary);
  out << bytes;
  if (!out) throw std::runtime_error(runtime::shownName(path) + ": " + std::strerror(errno));
}

// A file that cannot be opened gives nullopt and an empty one gives an empty string, so callers
// can tell the two apart.
std::optional<std::string> readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

// Quotes for a POSIX shell, where nothing can be escaped inside single quotes: each one closes the
// string, adds an escaped quote and opens it again, so it's becomes 'it'\''s'.
std::string quoted(const std::string& text) {
  std::string result = "'";
  for (char c : text) result += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return result + "'";
}

// Reaps `child` if it ends by `deadline`. A pidfd wakes us the moment it
// ends; a kernel without pidfds gets a poll with a growing pause.
bool waitUntil(pid_t child, std::chrono::steady_clock::time_point deadline, int& status) {
  // Negative when no pidfd could be had, which selects the sleeping branch below.
  const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, child, 0));
  auto pause = std::chrono::microseconds(200);
  for (;;) {
    // Asked before the deadline is tested, so a child that has ended is still reaped when the time
    // is already up. An interrupted call goes round again.
    const pid_t done = ::waitpid(child, &status, WNOHANG);
    if (done == child) break;
    if (done < 0 && errno != EINTR) {
      if (pidfd >= 0) ::close(pidfd);
      throw std::runtime_error(std::string("waitpid: ") + std::strerror(errno));
    }
    const auto now = std::chrono::steady_clock::now();
    if (now > deadline) {
      if (pidfd >= 0) ::close(pidfd);
      // The child is still running and not reaped; the caller has to do both.
      return false;
    }
    if (pidfd >= 0) {
      pollfd ended{pidfd, POLLIN, 0};
      // Rounded up, because 0.4 ms cut down to 0 would make poll return at once and the loop spin
      // until the deadline. The wait is capped at 60 s to fit poll's int; a longer one takes
      // several rounds.
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - now).count();
      ::poll(&ended, 1, static_cast<int>(std::min<long long>(left, 60'000)));
    } else {
      std::this_thread::sleep_for(pause);
      // Doubles from 200 microseconds up to a ceiling of 20 ms, so short runs are noticed quickly
      // and long ones cost few wake-ups.
      pause = std::min(pause * 2, std::chrono::microseconds(20'000));
    }
  }
  if (pidfd >= 0) ::close(pidfd);
  return true;
}

}  // namespace

std::string commandLine(const Scenario& scenario, const std::string& dir, const std::string& program) {
  std::string command = "cd " + quoted(dir) + " && K450_MACHINE=" + quoted(scenario.machineDescription(dir)) +
                        " " + quoted(program);
  if (scenario.pauseArgument) command += " " + quoted(*scenario.pauseArgument);
  return command;
}

RunOutput runScenario(const Scenario& scenario, const std::string& dir, const RunSettings& settings) {
  // A file left by an earlier run would otherwise be read back below as this run's. This must come
  // before the prior log is written, which uses one of these names.
  for (const char* name : {"screen.txt", "trace.txt", "journal.txt", "RDGLOG.TXT", "stderr.txt"}) {
    ::unlink((dir + "/" + name).c_str());
  }
  writeFile(dir + "/keys.txt", scenario.keyScript());
  if (!scenario.replies.empty()) writeFile(dir + "/replies.txt", scenario.repliesFile());
  if (!scenario.dialog.empty()) writeFile(dir + "/dialog.script", scenario.dialog);
  if (!scenario.priorLog.empty()) writeFile(dir + "/RDGLOG.TXT", scenario.priorLog);

  const std::string machine = "K450_MACHINE=" + scenario.machineDescription(dir) + settings.moreItems;
  const std::string errors = dir + "/stderr.txt";
  // argv borrows the strings of settings and scenario, which outlive the spawn. The casts are
  // there because posix_spawn takes pointers to non-const char.
  std::vector<char*> argv = {const_cast<char*>(settings.program.c_str())};
  if (scenario.pauseArgument) argv.push_back(const_cast<char*>(scenario.pauseArgument->c_str()));
  argv.push_back(nullptr);
  // The child gets the machine description and those of the listed variables that are set here,
  // and nothing else of this process's environment.
  std::vector<std::string> environment = {machine};
  for (const char* name : {"PATH", "ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS", "TSAN_OPTIONS"}) {
    if (const char* value = std::getenv(name)) environment.push_back(std::string(name) + "=" + value);
  }
  // Pointers are taken once environment is complete; adding an entry later could move the strings
  // and leave them dangling.
  std::vector<char*> envp;
  for (std::string& entry : environment) envp.push_back(entry.data());
  envp.push_back(nullptr);

  // posix_spawn, not fork: a fork copies the page tables of this process,
  // whose workers hold every running seed's files, and with many jobs that
  // copy cost more than the runs.
  posix_spawn_file_actions_t actions;
  ::posix_spawn_file_actions_init(&actions);
  ::posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  ::posix_spawn_file_actions_addopen(&actions, 1, errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ::posix_spawn_file_actions_adddup2(&actions, 1, 2);
  ::posix_spawn_file_actions_addchdir_np(&actions, dir.c_str());
  // The campaign blocks the stop signals in its threads; the program
  // starts with none blocked, as from a shell.
  posix_spawnattr_t attributes;
  ::posix_spawnattr_init(&attributes);
  sigset_t none;
  ::sigemptyset(&none);
  ::posix_spawnattr_setsigmask(&attributes, &none);
  ::posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK);
  pid_t child = 0;
  // The file actions run in the child in the order they were added: stderr.txt is opened while a
  // relative dir still resolves from this process's directory, and the change to dir comes last.
  const int spawned = ::posix_spawn(&child, argv[0], &actions, &attributes, argv.data(), envp.data());
  ::posix_spawnattr_destroy(&attributes);
  ::posix_spawn_file_actions_destroy(&actions);
  // posix_spawn returns the error number itself, so errno is not consulted.
  if (spawned != 0) throw std::runtime_error(runtime::shownName(settings.program) + ": " + std::strerror(spawned));

  RunOutput run;
  int status = 0;
  if (!waitUntil(child, std::chrono::steady_clock::now() + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                                            std::chrono::duration<double>(settings.watchdogSeconds)),
                 status)) {
    ::kill(child, SIGKILL);
    ::waitpid(child, &status, 0);
    // The status normally reports SIGKILL now, so this flag is what tells a watchdog kill from a
    // program that died of a signal by itself.
    run.hung = true;
  }
  if (WIFEXITED(status)) {
    run.exitStatus = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    run.signal = WTERMSIG(status);
  }
  // Holds standard output as well, since both descriptors were sent to this file. If it is missing
  // it counts as empty, while the files below stay nullopt when absent.
  run.standardError = readFile(errors).value_or("");
  run.screen = readFile(dir + "/screen.txt");
  run.trace = readFile(dir + "/trace.txt");
  run.journal = readFile(dir + "/journal.txt");
  run.log = readFile(dir + "/RDGLOG.TXT");
  return run;
}

}  // namespace campaign
