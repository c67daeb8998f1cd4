#include "tools/k450campaign/runner.h"

#include <fcntl.h>
#include <signal.h>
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

namespace campaign {
namespace {

void writeFile(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary);
  out << bytes;
  if (!out) throw std::runtime_error(path + ": " + std::strerror(errno));
}

std::optional<std::string> readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

std::string quoted(const std::string& text) {
  std::string result = "'";
  for (char c : text) result += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return result + "'";
}

}  // namespace

std::string commandLine(const Scenario& scenario, const std::string& dir, const std::string& program) {
  std::string command = "cd " + quoted(dir) + " && K450_MACHINE=" + quoted(scenario.machineDescription(dir)) +
                        " " + quoted(program);
  if (scenario.pauseArgument) command += " " + quoted(*scenario.pauseArgument);
  return command;
}

RunOutput runScenario(const Scenario& scenario, const std::string& dir, const RunSettings& settings) {
  for (const char* name : {"screen.txt", "trace.txt", "journal.txt", "RDGLOG.TXT", "stderr.txt"}) {
    ::unlink((dir + "/" + name).c_str());
  }
  writeFile(dir + "/keys.txt", scenario.keyScript());
  if (!scenario.replies.empty()) writeFile(dir + "/replies.txt", scenario.repliesFile());
  if (!scenario.priorLog.empty()) writeFile(dir + "/RDGLOG.TXT", scenario.priorLog);

  // Everything the child needs is built before fork: after it, in a
  // threaded parent, only async-signal-safe calls are allowed.
  const std::string machine = "K450_MACHINE=" + scenario.machineDescription(dir) + settings.moreItems;
  const std::string errors = dir + "/stderr.txt";
  std::vector<char*> argv = {const_cast<char*>(settings.program.c_str())};
  if (scenario.pauseArgument) argv.push_back(const_cast<char*>(scenario.pauseArgument->c_str()));
  argv.push_back(nullptr);
  std::vector<std::string> environment = {machine};
  for (const char* name : {"PATH", "ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS", "TSAN_OPTIONS"}) {
    if (const char* value = std::getenv(name)) environment.push_back(std::string(name) + "=" + value);
  }
  std::vector<char*> envp;
  for (std::string& entry : environment) envp.push_back(entry.data());
  envp.push_back(nullptr);

  const pid_t child = ::fork();
  if (child < 0) throw std::runtime_error(std::string("fork: ") + std::strerror(errno));
  if (child == 0) {
    const int input = ::open("/dev/null", O_RDONLY);
    const int output = ::open(errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (input < 0 || output < 0 || ::chdir(dir.c_str()) != 0) ::_exit(126);
    ::dup2(input, 0);
    ::dup2(output, 1);
    ::dup2(output, 2);
    ::execve(argv[0], argv.data(), envp.data());
    ::_exit(127);
  }

  RunOutput run;
  int status = 0;
  const auto deadline = std::chrono::steady_clock::now() +
                        std::chrono::duration<double>(settings.watchdogSeconds);
  auto pause = std::chrono::microseconds(200);
  for (;;) {
    const pid_t done = ::waitpid(child, &status, WNOHANG);
    if (done == child) break;
    if (done < 0 && errno != EINTR) throw std::runtime_error(std::string("waitpid: ") + std::strerror(errno));
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(child, SIGKILL);
      ::waitpid(child, &status, 0);
      run.hung = true;
      break;
    }
    std::this_thread::sleep_for(pause);
    pause = std::min(pause * 2, std::chrono::microseconds(20'000));
  }
  if (WIFEXITED(status)) {
    run.exitStatus = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    run.signal = WTERMSIG(status);
  }
  run.standardError = readFile(errors).value_or("");
  run.screen = readFile(dir + "/screen.txt");
  run.trace = readFile(dir + "/trace.txt");
  run.journal = readFile(dir + "/journal.txt");
  run.log = readFile(dir + "/RDGLOG.TXT");
  return run;
}

}  // namespace campaign
