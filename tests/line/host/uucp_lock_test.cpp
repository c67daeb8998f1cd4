// The UUCP lock in a directory of the test's own (the system's directory is
// exercised by the whole-program test, under names of its own ptys).
#include "line/host/uucp_lock.h"

#include <signal.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "line/host/line_error.h"
#include "tests/temp_dir.h"

namespace line {
namespace {

namespace fs = std::filesystem;

class UucpLockTest : public ::testing::Test {
 protected:
  void SetUp() override {
    device_ = dir_.file("ttyFAKE0");
    std::ofstream(device_).put('\n');  // stands for the device node
  }

  std::string lockPath() const { return dir_.file(uucpLockName(device_)); }
  std::string lockText() const {
    std::ifstream file(lockPath());
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
  }
  void writeLock(const std::string& text) const { std::ofstream(lockPath()) << text; }
  static std::string hdb(pid_t pid) {
    char text[16];
    std::snprintf(text, sizeof text, "%10d\n", static_cast<int>(pid));
    return text;
  }
  // Only the lock itself is left in the directory, no temporary file.
  std::size_t entries() const {
    return static_cast<std::size_t>(std::distance(fs::directory_iterator(dir_.path()), fs::directory_iterator()));
  }

  tests::TempDir dir_;
  std::string device_;
};

TEST(UucpLockName, IsThePathWithoutDevWithSlashesTurnedIntoUnderscores) {
  EXPECT_EQ(uucpLockName("/dev/ttyUSB0"), "LCK..ttyUSB0");
  EXPECT_EQ(uucpLockName("/dev/pts/7"), "LCK..pts_7");
  EXPECT_EQ(uucpLockName("/tmp/k450/ttyA"), "LCK.._tmp_k450_ttyA");  // as ser2net names it
}

TEST_F(UucpLockTest, HoldsOurPidInTheHdbFormUntilItGoes) {
  {
    UucpLock lock(device_, dir_.path().string());
    EXPECT_EQ(lock.paths(), std::vector<std::string>{lockPath()});
    EXPECT_EQ(lockText(), hdb(::getpid()));
    EXPECT_EQ(fs::status(lockPath()).permissions() & fs::perms::others_read, fs::perms::others_read);
    EXPECT_EQ(entries(), 2u);  // the device and its lock
  }
  EXPECT_FALSE(fs::exists(lockPath()));
}

// A link is locked under its own name too, as ser2net and minicom lock
// what they were given: a holder of either name keeps this one off, and
// the one it could take is not left behind.
TEST_F(UucpLockTest, ALinkIsLockedByItsOwnNameAndByTheNodes) {
  const std::string link = dir_.file("by-id-link");
  fs::create_symlink(device_, link);
  const std::string linkLock = dir_.file(uucpLockName(link));
  {
    UucpLock lock(link, dir_.path().string());
    EXPECT_EQ(lock.paths(), (std::vector<std::string>{lockPath(), linkLock}));
    EXPECT_EQ(lockText(), hdb(::getpid()));
    EXPECT_TRUE(fs::exists(linkLock));
  }
  EXPECT_FALSE(fs::exists(lockPath()));
  EXPECT_FALSE(fs::exists(linkLock));

  const pid_t holder = ::fork();
  if (holder == 0) {
    ::pause();
    ::_exit(0);
  }
  for (const std::string& held : {linkLock, lockPath()}) {
    std::ofstream(held) << hdb(holder);
    try {
      UucpLock lock(link, dir_.path().string());
      ADD_FAILURE() << "took the port with " << held << " held";
    } catch (const LineError& error) {
      EXPECT_EQ(std::string(error.what()), "tty:" + link + ": locked by process " + std::to_string(holder) +
                                               " (" + held + ")");
    }
    EXPECT_EQ(entries(), 3u) << "the device, its link and the holder's lock alone";
    fs::remove(held);
  }
  ::kill(holder, SIGKILL);
  ::waitpid(holder, nullptr, 0);
}

TEST_F(UucpLockTest, ALiveHoldersLockRefusesThePortNamingItsPid) {
  const pid_t holder = ::fork();
  if (holder == 0) {
    ::pause();
    ::_exit(0);
  }
  writeLock(hdb(holder));
  try {
    UucpLock lock(device_, dir_.path().string());
    ADD_FAILURE() << "took a live holder's lock";
  } catch (const LineError& error) {
    EXPECT_EQ(std::string(error.what()), "tty:" + device_ + ": locked by process " +
                                             std::to_string(holder) + " (" + lockPath() + ")");
  }
  EXPECT_EQ(lockText(), hdb(holder));
  EXPECT_EQ(entries(), 2u);
  ::kill(holder, SIGKILL);
  ::waitpid(holder, nullptr, 0);
}

TEST_F(UucpLockTest, StaleLocksAreReplaced) {
  const pid_t dead = ::fork();
  if (dead == 0) ::_exit(0);
  ::waitpid(dead, nullptr, 0);
  const pid_t later = ::fork();  // alive, but started after its lock was written
  if (later == 0) {
    ::pause();
    ::_exit(0);
  }
  struct Case {
    std::string text;
    long age;  // seconds the lock is made older
  };
  const Case cases[] = {
      {hdb(dead), 0}, {"garbage\n", 0}, {"", 0}, {"         0\n", 0}, {hdb(later), 3600},
  };
  for (const Case& c : cases) {
    writeLock(c.text);
    if (c.age > 0) {
      const timeval old[2] = {{::time(nullptr) - c.age, 0}, {::time(nullptr) - c.age, 0}};
      ASSERT_EQ(::utimes(lockPath().c_str(), old), 0);
    }
    UucpLock lock(device_, dir_.path().string());
    EXPECT_EQ(lockText(), hdb(::getpid())) << "stale: \"" << c.text << "\"";
  }
  ::kill(later, SIGKILL);
  ::waitpid(later, nullptr, 0);
}

TEST_F(UucpLockTest, ASignalHandlerRemovesEveryLockHeld) {
  const std::string second = dir_.file("ttyFAKE1");
  std::ofstream(second).put('\n');
  const std::string link = dir_.file("link-to-second");
  fs::create_symlink(second, link);
  UucpLock one(device_, dir_.path().string());
  UucpLock two(link, dir_.path().string());  // under both names
  ASSERT_EQ(two.paths().size(), 2u);
  removeUucpLocksFromSignal();
  EXPECT_FALSE(fs::exists(one.paths().front()));
  for (const std::string& path : two.paths()) EXPECT_FALSE(fs::exists(path)) << path;
  // Taken again after the handler emptied the table, and removed again.
  UucpLock three(device_, dir_.path().string());
  removeUucpLocksFromSignal();
  EXPECT_FALSE(fs::exists(three.paths().front()));
}

}  // namespace
}  // namespace line
