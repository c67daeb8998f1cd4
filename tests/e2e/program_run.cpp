#include "program_run.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>

namespace e2e {
namespace {

std::vector<std::string> rowsOf(const std::string& dump) {
  std::vector<std::string> rows;
  std::istringstream lines(dump);
  for (std::string line; std::getline(lines, line);) rows.push_back(line);
  rows.resize(25);
  return rows;
}

}  // namespace

Sandbox::Sandbox(const std::string& name)
    : dir_(std::filesystem::temp_directory_path() /
           ("k450_e2e_" + name + "_" + std::to_string(::getpid()))) {
  std::filesystem::remove_all(dir_);
  std::filesystem::create_directories(dir_);
}

Sandbox::~Sandbox() {
  std::error_code ignored;
  std::filesystem::remove_all(dir_, ignored);
}

std::string Sandbox::write(const std::string& name, const std::string& bytes) const {
  std::ofstream(path(name), std::ios::binary) << bytes;
  return path(name).string();
}

std::optional<std::string> Sandbox::read(const std::string& name) const {
  // Only files: RDGLOG.TXT may be made a directory or a device on purpose.
  if (!std::filesystem::is_regular_file(path(name))) return std::nullopt;
  std::ifstream file(path(name), std::ios::binary);
  if (!file) return std::nullopt;
  return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

ProgramRun runProgram(const Sandbox& sandbox, const ProgramOptions& options) {
  std::string machine = "mode=sim console=headless screen=" + sandbox.path("screen.txt").string() +
                        " keys=" + sandbox.write("keys.txt", options.keys);
  if (options.trace) machine += " trace=" + sandbox.path("trace.txt").string();
  machine += " " + options.machine;
  const std::string binary = K450_DEMO_PATH;
  const std::string errors = sandbox.path("stderr.txt").string();

  const pid_t child = ::fork();
  if (child == 0) {
    ::setenv("K450_MACHINE", machine.c_str(), 1);
    if (::chdir(sandbox.dir().c_str()) != 0) ::_exit(126);
    const int in = ::open("/dev/null", O_RDONLY);
    const int out = ::open("/dev/null", O_WRONLY);
    const int err = ::open(errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ::dup2(in, 0);
    ::dup2(out, 1);
    ::dup2(err, 2);
    std::vector<char*> argv{const_cast<char*>(binary.c_str())};
    for (const auto& arg : options.args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    ::execv(binary.c_str(), argv.data());
    ::_exit(127);
  }
  if (options.whileRunning) options.whileRunning(child);
  int wstatus = 0;
  ::waitpid(child, &wstatus, 0);

  ProgramRun run;
  if (WIFSIGNALED(wstatus)) {
    run.killedBySignal = true;
    run.status = 128 + WTERMSIG(wstatus);
  } else {
    run.status = WEXITSTATUS(wstatus);
  }
  run.screen = rowsOf(sandbox.read("screen.txt").value_or(""));
  run.log = sandbox.read("RDGLOG.TXT");
  run.errors = sandbox.read("stderr.txt").value_or("");
  run.trace = sandbox.read("trace.txt").value_or("");
  return run;
}

std::string at(int column, const std::string& text) {
  return std::string(static_cast<std::size_t>(column - 1), ' ') + text;
}

}  // namespace e2e
