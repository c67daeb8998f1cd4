#include "line/host/uucp_lock.h"

#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>

#include "line/host/line_error.h"
#include "line/host/line_name.h"

namespace line {
namespace {

// A stale lock can be replaced between our look and our link by another
// program doing the same; a few rounds settle it.
constexpr int kTakeTries = 4;
constexpr std::size_t kMaxLocks = 8;

// The locks held, as a signal handler can read them: plain characters and
// a flag, no allocation.
struct Slot {
  std::atomic<bool> held{false};
  char path[PATH_MAX] = {};
};
Slot slots[kMaxLocks];
std::atomic<bool> claimed[kMaxLocks];

int remember(const std::string& path) {
  if (path.size() >= PATH_MAX) return -1;
  for (std::size_t i = 0; i < kMaxLocks; ++i) {
    bool free = false;
    if (!claimed[i].compare_exchange_strong(free, true)) continue;
    std::memcpy(slots[i].path, path.c_str(), path.size() + 1);
    slots[i].held = true;
    return static_cast<int>(i);
  }
  return -1;
}

void forget(int slot) {
  if (slot < 0) return;
  slots[slot].held = false;
  claimed[slot] = false;
}

// The pid a lock file names, if it is readable and in the HDB form (leading
// blanks allowed, as some writers pad with them).
std::optional<pid_t> holderOf(const std::string& lockPath) {
  const int fd = ::open(lockPath.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  char text[32];
  const ssize_t n = ::read(fd, text, sizeof text - 1);
  ::close(fd);
  if (n <= 0) return std::nullopt;
  text[n] = '\0';
  const char* p = text;
  while (*p == ' ') ++p;
  char* end = nullptr;
  errno = 0;
  const long pid = std::strtol(p, &end, 10);
  if (end == p || errno != 0 || pid <= 0 || pid > INT_MAX || (*end != '\n' && *end != '\0')) {
    return std::nullopt;
  }
  return static_cast<pid_t>(pid);
}

// When the process began, in seconds since the epoch; nullopt where /proc
// does not say.
std::optional<double> startOf(pid_t pid) {
  std::FILE* stat = std::fopen(("/proc/" + std::to_string(pid) + "/stat").c_str(), "re");
  if (stat == nullptr) return std::nullopt;
  char text[1024];
  const std::size_t n = std::fread(text, 1, sizeof text - 1, stat);
  std::fclose(stat);
  text[n] = '\0';
  // Field 22, counted from the state that follows the command's ')'.
  const char* p = std::strrchr(text, ')');
  for (int field = 2; p != nullptr && field < 22; ++field) p = std::strchr(p + 1, ' ');
  if (p == nullptr) return std::nullopt;
  const double ticks = std::strtod(p + 1, nullptr);
  std::FILE* system = std::fopen("/proc/stat", "re");
  if (system == nullptr) return std::nullopt;
  char line[256];
  std::optional<double> boot;
  while (std::fgets(line, sizeof line, system) != nullptr) {
    if (std::strncmp(line, "btime ", 6) == 0) boot = std::strtod(line + 6, nullptr);
  }
  std::fclose(system);
  if (!boot) return std::nullopt;
  return *boot + ticks / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

// Whether the lock's writer still runs. A process that began after the
// lock was written has the pid by reuse (a holder killed outright leaves
// its lock behind, and pids come round again on a busy host).
bool alive(pid_t pid, const std::string& lockPath) {
  if (::kill(pid, 0) != 0 && errno != EPERM) return false;
  struct stat status;
  const std::optional<double> start = startOf(pid);
  if (!start || ::stat(lockPath.c_str(), &status) != 0) return true;
  // Both clocks count whole seconds at best: a second's grace.
  return *start <= static_cast<double>(status.st_mtime) + 1.0;
}

std::string errorText(int error) { return std::strerror(error); }

}  // namespace

std::string uucpLockName(const std::string& devicePath) {
  // As ser2net and minicom name it: a path outside /dev keeps its leading
  // '/', as '_'.
  std::string name = devicePath;
  if (name.rfind("/dev/", 0) == 0) name.erase(0, 5);
  for (char& c : name) {
    if (c == '/') c = '_';
  }
  return "LCK.." + name;
}

std::string defaultUucpLockDirectory() {
  struct stat status;
  if (::stat("/run/lock", &status) == 0 && S_ISDIR(status.st_mode)) return "/run/lock";
  return "/var/lock";
}

UucpLock::UucpLock(const std::string& device, const std::string& directory) {
  const std::string where = directory.empty() ? defaultUucpLockDirectory() : directory;
  const std::string refused = ttyLineName(device) + ": ";
  // A device that is not there has nothing to lock; saying so here keeps a
  // lock named after a dangling link from ever being made.
  char node[PATH_MAX];
  if (::realpath(device.c_str(), node) == nullptr) throw LineError(refused + errorText(errno));
  // Programs lock a port by one of two names: the device node's, which
  // this one has always taken (a /dev/serial/by-id/ link and the ttyUSB
  // name then share it), and the name they were given, a link's own name
  // included (ser2net, minicom). Both are taken, so that a program of
  // either kind sees this one, and this one sees it.
  for (const std::string& name : {std::string(node), device}) {
    const std::string path = where + "/" + uucpLockName(name);
    if (std::find(paths_.begin(), paths_.end(), path) == paths_.end()) paths_.push_back(path);
  }

  // The whole lock is written under a name of our own, then linked into
  // place: nobody ever reads a half-written one.
  std::string temporary = where + "/LTMP.XXXXXX";
  const int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
  if (fd < 0) {
    throw LineError(refused + "cannot make a lock in " + runtime::shownName(where) + ": " + errorText(errno) +
                    " (tty:PATH,nolock goes without)");
  }
  char text[16];
  std::snprintf(text, sizeof text, "%10d\n", static_cast<int>(::getpid()));
  const std::size_t length = std::strlen(text);
  const bool written = ::fchmod(fd, 0644) == 0 &&
                       ::write(fd, text, length) == static_cast<ssize_t>(length);
  const int writeError = errno;
  ::close(fd);
  if (!written) {
    ::unlink(temporary.c_str());
    throw LineError(refused + "cannot write a lock in " + runtime::shownName(where) + ": " + errorText(writeError));
  }

  std::string failure;
  for (const std::string& path : paths_) {
    failure = take(temporary, path);
    if (!failure.empty()) break;
  }
  ::unlink(temporary.c_str());
  if (failure.empty()) return;
  release();
  throw LineError(refused + failure);
}

std::string UucpLock::take(const std::string& temporary, const std::string& path) {
  const std::string shown = runtime::shownName(path);
  for (int attempt = 0; attempt < kTakeTries; ++attempt) {
    if (::link(temporary.c_str(), path.c_str()) == 0) {
      slots_.push_back(remember(path));
      return {};
    }
    if (errno != EEXIST) return "cannot take the lock " + shown + ": " + errorText(errno);
    const std::optional<pid_t> holder = holderOf(path);
    if (holder && alive(*holder, path)) {
      return "locked by process " + std::to_string(*holder) + " (" + shown + ")";
    }
    // Stale: its holder has died, or it is not a lock anyone can read.
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
      return "cannot remove the stale lock " + shown + ": " + errorText(errno);
    }
  }
  return "the lock " + shown + " keeps coming back";
}

void UucpLock::release() {
  // Only the files taken: a lock found held is its holder's.
  for (std::size_t i = 0; i < slots_.size(); ++i) {
    forget(slots_[i]);
    ::unlink(paths_[i].c_str());
  }
  slots_.clear();
}

UucpLock::~UucpLock() { release(); }

void removeUucpLocksFromSignal() {
  for (Slot& slot : slots) {
    if (slot.held.exchange(false)) ::unlink(slot.path);
  }
}

}  // namespace line
