// The lock file that terminal programs and modem daemons take on a serial
// device (LCK..ttyUSB0 in /run/lock, the HDB form: the holder's pid as ten
// characters right-aligned and a newline). Taking it keeps this program and
// such a program from splitting an instrument's replies between them; the
// flock on the open device only keeps out programs that flock too.
#pragma once

#include <string>
#include <vector>

namespace line {

class UucpLock {
 public:
  // Takes the lock on `device` in `directory`, by default /run/lock or,
  // where that is missing, /var/lock, under two names where they differ:
  // the device node's (so that a /dev/serial/by-id/ link and the ttyUSB
  // name share one lock) and the name given (a link's own, as ser2net and
  // minicom lock it). Replaces a stale lock (its pid dead or, by its start
  // time, taken by a process that began after the lock was written; or the
  // file unreadable). Throws LineError ("tty:PATH: locked by process N
  // (FILE)") when a live process holds either or a file cannot be made,
  // holding neither.
  explicit UucpLock(const std::string& device, const std::string& directory = {});
  ~UucpLock();  // removes the files
  UucpLock(const UucpLock&) = delete;
  UucpLock& operator=(const UucpLock&) = delete;

  // The lock files, the node's first.
  const std::vector<std::string>& paths() const { return paths_; }

 private:
  // Links the written lock `temporary` to `path`; what went wrong, or
  // nothing.
  std::string take(const std::string& temporary, const std::string& path);
  void release();

  std::vector<std::string> paths_;
  std::vector<int> slots_;  // of the paths taken, in the table a signal handler empties
};

// "LCK..NAME": NAME is the device path without /dev/, '/' turned into '_'.
std::string uucpLockName(const std::string& devicePath);
// /run/lock, or /var/lock where /run/lock is not a directory.
std::string defaultUucpLockDirectory();
// Removes every lock this process holds; async-signal-safe, for a handler
// about to end the process by a signal.
void removeUucpLocksFromSignal();

}  // namespace line
