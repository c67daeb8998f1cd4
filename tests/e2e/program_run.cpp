/*
 * Starts the program in a child process, with its simulated machine described in an environment
 * variable, waits for it to end and gathers what it left. The screen, trace and error files are
 * created empty beforehand, outside the working directory, so they can be read back even when the
 * program writes nothing to them. The log stays in the working directory, where a later run in the
 * same sandbox finds it.
 */
#include "tests/e2e/program_run.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sstream>

namespace e2e {

std::string Sandbox::give(const std::string& name, const std::string& bytes) const {
  writeFile(given_ / name, bytes);
  return (given_ / name).string();
}

std::optional<std::string> Sandbox::read(const std::string& name) const {
  if (!std::filesystem::is_regular_file(path(name))) return std::nullopt;
  return readFile(path(name));
}

ProgramRun runProgram(const Sandbox& sandbox, const ProgramOptions& options) {
  const std::string screen = sandbox.give("screen.txt", "");
  const std::string trace = sandbox.give("trace.txt", "");
  const std::string errors = sandbox.give("stderr.txt", "");
  std::string machine = "mode=sim console=headless screen=" + screen + " keys=" + sandbox.give("keys.txt", options.keys);
  if (options.trace) machine += " trace=" + trace;
  machine += " " + options.machine;
  const std::string program = binaryPath();

  const pid_t child = ::fork();
  if (child == 0) {
    ::setenv("K450_MACHINE", machine.c_str(), 1);
    if (::chdir(sandbox.dir().c_str()) != 0) ::_exit(126);
    ::dup2(::open("/dev/null", O_RDONLY), 0);
    ::dup2(::open("/dev/null", O_WRONLY), 1);
    ::dup2(::open(errors.c_str(), O_WRONLY | O_TRUNC), 2);
    std::vector<char*> argv{const_cast<char*>(program.c_str())};
    for (const auto& arg : options.args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    ::execv(program.c_str(), argv.data());
    ::_exit(127);
  }
  // Runs before waitpid, so the pid still belongs to the child even if it has already ended.
  if (options.whileRunning) options.whileRunning(child);
  int wstatus = 0;
  ::waitpid(child, &wstatus, 0);

  ProgramRun run;
  run.killedBySignal = WIFSIGNALED(wstatus);
  // SIGTERM gives 128 + 15 = 143, and killedBySignal tells this from a program that exits with 143
  // itself.
  run.status = run.killedBySignal ? 128 + WTERMSIG(wstatus) : WEXITSTATUS(wstatus);
  std::istringstream dump(readFile(screen));
  for (std::string line; std::getline(dump, line);) run.screen.push_back(line);
  // A short dump is padded with empty rows, so row(1) to row(25) do not throw.
  run.screen.resize(25);
  run.log = sandbox.read("RDGLOG.TXT");
  run.errors = readFile(errors);
  run.trace = readFile(trace);
  return run;
}

std::string at(int column, const std::string& text) {
  return std::string(static_cast<std::size_t>(column - 1), ' ') + text;
}

}  // namespace e2e
