// Runs the real k450demo: headless with a key script and a screen dump, or
// in a real terminal through tmux. Shared by every whole-program test.
#pragma once

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "tests/temp_dir.h"

namespace e2e {

namespace fs = std::filesystem;

// The build gives the program's path as K450_DEMO_PATH.
inline std::string binaryPath() { return K450_DEMO_PATH; }

inline std::string readFile(const fs::path& path) {
  std::ifstream file(path, std::ios::binary);
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

inline void writeFile(const fs::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

// A message on standard error as one text: the program folds it into lines
// that fit 80 columns, the later ones indented by two blanks.
inline std::string unfolded(const std::string& message) {
  std::string text;
  for (std::size_t at = 0; at < message.size(); ++at) {
    if (message.compare(at, 3, "\n  ") == 0) {
      text += ' ';
      at += 2;
    } else {
      text += message[at];
    }
  }
  return text;
}

using tests::TempDir;

struct Run {
  int status = -1;              // exit status, or 128 + signal
  std::vector<std::string> screen;  // the dump's lines, when one was written
  std::string output;           // standard output
  std::string errors;           // standard error
  std::vector<std::string> filesLeft;  // what the run left in its working directory
};

// Runs k450demo in an empty working directory of its own, standard input
// from /dev/null. `machine` is K450_MACHINE without keys= and screen=,
// which are added when `keys` is given.
inline Run runProgram(const std::string& machine, const std::string* keys,
                      const std::vector<std::string>& arguments = {}) {
  TempDir files;
  TempDir work;
  std::string description = machine;
  if (keys != nullptr) {
    writeFile(files / "keys.txt", *keys);
    description += " keys=" + (files / "keys.txt").string() + " screen=" + (files / "screen.txt").string();
  }
  const std::string program = binaryPath();
  const pid_t pid = ::fork();
  if (pid == 0) {
    if (::chdir(work.path().c_str()) != 0) ::_exit(126);
    const int input = ::open("/dev/null", O_RDONLY);
    const int output = ::open((files / "stdout").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int errors = ::open((files / "stderr").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ::dup2(input, 0);
    ::dup2(output, 1);
    ::dup2(errors, 2);
    ::setenv("K450_MACHINE", description.c_str(), 1);
    std::vector<char*> argv{const_cast<char*>(program.c_str())};
    for (const auto& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    ::execv(program.c_str(), argv.data());
    ::_exit(127);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  Run run;
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  run.output = readFile(files / "stdout");
  run.errors = readFile(files / "stderr");
  if (fs::exists(files / "screen.txt")) {
    std::istringstream dump(readFile(files / "screen.txt"));
    for (std::string line; std::getline(dump, line);) run.screen.push_back(line);
  }
  for (const auto& entry : fs::directory_iterator(work.path())) {
    run.filesLeft.push_back(entry.path().filename().string());
  }
  return run;
}

inline Run runProgram(const std::string& machine, const std::string& keys,
                      const std::vector<std::string>& arguments = {}) {
  return runProgram(machine, &keys, arguments);
}

// A private tmux server with one window, for tests of the program in a real
// terminal.
class Tmux {
 public:
  Tmux(int columns, int rows) : socket_("k450-" + std::to_string(::getpid()) + "-" + std::to_string(++count())) {
    tmux("-f /dev/null new-session -d -x " + std::to_string(columns) + " -y " + std::to_string(rows) +
         " 'env -i PATH=/usr/bin:/bin TERM=screen LANG=C.UTF-8 bash --norc --noprofile'");
  }
  ~Tmux() { tmux("kill-server"); }
  Tmux(const Tmux&) = delete;
  Tmux& operator=(const Tmux&) = delete;

  // Key names as tmux knows them (b, F8, Escape, Enter).
  void sendKeys(const std::string& keys) { tmux("send-keys " + keys); }
  // Types a shell command line and runs it.
  void type(const std::string& line) { tmux("send-keys -l " + quote(line) + " \\; send-keys Enter"); }
  std::string capture() { return output("capture-pane -p"); }
  std::string query(const std::string& format) { return output("display-message -p " + quote(format)); }
  void resize(int columns, int rows) {
    tmux("resize-window -x " + std::to_string(columns) + " -y " + std::to_string(rows));
  }

  // Waits until `done` holds for the pane's text; false if it never does
  // within a generous bound (a hung program, not a slow one).
  bool waitFor(const std::function<bool(const std::string&)>& done) {
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < giveUp) {
      if (done(capture())) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }
  bool waitForText(const std::string& text) {
    return waitFor([&](const std::string& pane) { return pane.find(text) != std::string::npos; });
  }

  static std::string quote(const std::string& text) {
    std::string quoted = "'";
    for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
  }

 private:
  // A server of its own for each window: a killed one may linger a moment.
  static int& count() {
    static int made = 0;
    return made;
  }
  void tmux(const std::string& arguments) {
    const std::string command = "tmux -L " + socket_ + " " + arguments + " >/dev/null 2>&1";
    if (std::system(command.c_str()) != 0 && arguments != "kill-server") {
      throw std::runtime_error("tmux failed: " + arguments);
    }
  }
  std::string output(const std::string& arguments) {
    const std::string command = "tmux -L " + socket_ + " " + arguments;
    std::string text;
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
      char buffer[4096];
      for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) text.append(buffer, n);
      ::pclose(pipe);
    }
    return text;
  }

  std::string socket_;
};

// Waits for a file a shell in tmux writes when a command has finished.
inline bool waitForFile(const fs::path& path) {
  const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (std::chrono::steady_clock::now() < giveUp) {
    if (fs::exists(path) && !readFile(path).empty()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

}  // namespace e2e
