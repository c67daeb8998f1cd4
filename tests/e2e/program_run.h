// Runs the real k450demo in a scratch directory, as a user would, and
// collects what it leaves: exit status, screen dump, RDGLOG.TXT, stderr and
// the machine trace.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace e2e {

// A fresh directory for one run; removed when done.
class Sandbox {
 public:
  explicit Sandbox(const std::string& name);
  ~Sandbox();
  Sandbox(const Sandbox&) = delete;
  Sandbox& operator=(const Sandbox&) = delete;

  std::filesystem::path path(const std::string& name) const { return dir_ / name; }
  const std::filesystem::path& dir() const { return dir_; }
  // Writes `bytes` to the file `name` and returns its path.
  std::string write(const std::string& name, const std::string& bytes) const;
  // The bytes of a regular file `name`; nullopt for anything else.
  std::optional<std::string> read(const std::string& name) const;

 private:
  std::filesystem::path dir_;
};

struct ProgramRun {
  int status = -1;                  // exit status; 128 + signal when killed by one
  bool killedBySignal = false;
  std::vector<std::string> screen;  // the dump's 25 rows
  std::optional<std::string> log;   // RDGLOG.TXT, when it exists
  std::string errors;               // standard error
  std::string trace;                // when the description asked for one

  const std::string& row(int number) const { return screen.at(static_cast<std::size_t>(number - 1)); }
};

struct ProgramOptions {
  std::string machine;           // K450_MACHINE items beyond mode, console, keys, screen, trace
  std::string keys;              // the key script
  std::vector<std::string> args;  // the command line after the program
  bool trace = false;
  // Called with the child's pid while it runs (to send it a signal).
  std::function<void(pid_t)> whileRunning;
};

// Simulation mode, headless, with the key script, in `sandbox`'s directory.
ProgramRun runProgram(const Sandbox& sandbox, const ProgramOptions& options);

// The text a row shows when `text` is printed from `column` on a blank row.
std::string at(int column, const std::string& text);

}  // namespace e2e
