// Runs the real k450demo in simulation mode in a working directory that the
// test prepares (an earlier log, a log that is a device), and collects all
// it leaves: exit status, screen dump, RDGLOG.TXT, stderr, the trace. Built
// on the shared whole-program fixture.
#pragma once

#include <sys/types.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "tests/e2e/e2e_fixture.h"

namespace e2e {

// The program's working directory, and a place for the files it is given.
class Sandbox {
 public:
  std::filesystem::path path(const std::string& name) const { return work_ / name; }
  const std::filesystem::path& dir() const { return work_.path(); }
  // Writes a file given to the program (key script, replies) and returns
  // its path; it is kept out of the working directory.
  std::string give(const std::string& name, const std::string& bytes) const;
  // The bytes of a regular file in the working directory; nullopt for
  // anything else (RDGLOG.TXT may be made a directory or a device on purpose).
  std::optional<std::string> read(const std::string& name) const;

 private:
  TempDir work_;
  TempDir given_;
};

struct ProgramRun {
  int status = -1;                  // exit status; 128 + signal when killed by one
  bool killedBySignal = false;
  std::vector<std::string> screen;  // the dump's 25 rows
  std::optional<std::string> log;   // RDGLOG.TXT, when it is a file
  std::string errors;               // standard error
  std::string trace;                // when asked for

  const std::string& row(int number) const { return screen.at(static_cast<std::size_t>(number - 1)); }
};

struct ProgramOptions {
  std::string machine;            // K450_MACHINE items beyond mode, console, keys, screen, trace
  std::string keys;               // the key script
  std::vector<std::string> args;  // the command line after the program
  bool trace = false;
  // Called with the child's pid while it runs (to send it a signal).
  std::function<void(pid_t)> whileRunning;
};

ProgramRun runProgram(const Sandbox& sandbox, const ProgramOptions& options);

// The text a row shows when `text` is printed from `column` on a blank row.
std::string at(int column, const std::string& text);

}  // namespace e2e
