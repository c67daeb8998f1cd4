#include "line/uucp_lock.h"

#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>

#include "line/line_error.h"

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

bool alive(pid_t pid) { return ::kill(pid, 0) == 0 || errno == EPERM; }

std::string errorText(int error) { return std::strerror(error); }

}  // namespace

std::string uucpLockName(const std::string& devicePath) {
  std::string name = devicePath;
  if (name.rfind("/dev/", 0) == 0) name.erase(0, 5);
  while (!name.empty() && name.front() == '/') name.erase(0, 1);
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
  // The node itself, not the name it was reached by: another program may
  // open /dev/ttyUSB0 where this one was given its by-id link.
  char resolved[PATH_MAX];
  const std::string node = ::realpath(device.c_str(), resolved) != nullptr ? resolved : device;
  path_ = where + "/" + uucpLockName(node);
  const std::string refused = "tty:" + device + ": ";

  // The whole lock is written under a name of our own, then linked into
  // place: nobody ever reads a half-written one.
  std::string temporary = where + "/LTMP.XXXXXX";
  const int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
  if (fd < 0) {
    throw LineError(refused + "cannot make a lock in " + where + ": " + errorText(errno) +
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
    throw LineError(refused + "cannot write a lock in " + where + ": " + errorText(writeError));
  }

  std::string failure;
  for (int attempt = 0; attempt < kTakeTries; ++attempt) {
    if (::link(temporary.c_str(), path_.c_str()) == 0) {
      ::unlink(temporary.c_str());
      slot_ = remember(path_);
      return;
    }
    if (errno != EEXIST) {
      failure = "cannot take the lock " + path_ + ": " + errorText(errno);
      break;
    }
    const std::optional<pid_t> holder = holderOf(path_);
    if (holder && alive(*holder)) {
      failure = "locked by process " + std::to_string(*holder) + " (" + path_ + ")";
      break;
    }
    // Stale: its holder has died, or it is not a lock anyone can read.
    if (::unlink(path_.c_str()) != 0 && errno != ENOENT) {
      failure = "cannot remove the stale lock " + path_ + ": " + errorText(errno);
      break;
    }
  }
  ::unlink(temporary.c_str());
  if (failure.empty()) failure = "the lock " + path_ + " keeps coming back";
  throw LineError(refused + failure);
}

UucpLock::~UucpLock() {
  forget(slot_);
  ::unlink(path_.c_str());
}

void removeUucpLocksFromSignal() {
  for (Slot& slot : slots) {
    if (slot.held.exchange(false)) ::unlink(slot.path);
  }
}

}  // namespace line
