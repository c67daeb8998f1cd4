// Runs a program for a test: its standard output and error are captured,
// and it is stopped by its PID if the test has not waited for it.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace tools {

class Child {
 public:
  // `ownSession`: started by setsid, as a daemon or a service is.
  explicit Child(const std::vector<std::string>& command, bool ownSession = false) {
    int out[2];
    int err[2];
    if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err[1], 2);
    std::vector<char*> argv;
    for (const std::string& word : command) argv.push_back(const_cast<char*>(word.c_str()));
    argv.push_back(nullptr);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    if (ownSession) posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);
    if (posix_spawn(&pid_, argv[0], &actions, &attributes, argv.data(), environ) != 0) pid_ = -1;
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    ::close(err[1]);
    out_ = out[0];
    err_ = err[0];
  }
  ~Child() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    if (out_ >= 0) ::close(out_);
    if (err_ >= 0) ::close(err_);
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  pid_t pid() const { return pid_; }

  // One line of standard output, without its LF; waits ten seconds at most.
  std::string outputLine() {
    std::string line;
    char c;
    while (readable(out_) && ::read(out_, &c, 1) == 1 && c != '\n') line += c;
    return line;
  }
  // Sends `signal` (none: lets it end by itself) and waits; the exit status.
  int finish(int signal = 0) {
    if (signal != 0) ::kill(pid_, signal);
    output_ = drain(out_);
    error_ = drain(err_);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }
  const std::string& output() const { return output_; }
  const std::string& error() const { return error_; }

 private:
  static bool readable(int fd) {
    pollfd ready = {fd, POLLIN, 0};
    return ::poll(&ready, 1, 10'000) > 0;
  }
  static std::string drain(int fd) {
    std::string all;
    char buffer[512];
    ssize_t n;
    while (readable(fd) && (n = ::read(fd, buffer, sizeof buffer)) > 0) {
      all.append(buffer, static_cast<std::size_t>(n));
    }
    return all;
  }

  pid_t pid_ = -1;
  int out_ = -1;
  int err_ = -1;
  std::string output_;
  std::string error_;
};

}  // namespace tools
