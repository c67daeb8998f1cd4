#include "line/fd_pump.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <utility>

namespace line {
namespace {

constexpr std::size_t kReadChunk = 4096;

}  // namespace

FdPump::FdPump(HostIo& io, int fd, Handlers handlers)
    : io_(io), fd_(fd), handlers_(std::move(handlers)) {
  wakeFd_ = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (wakeFd_ < 0) throw std::runtime_error(std::string("eventfd: ") + std::strerror(errno));
  thread_ = std::thread([this] { run(); });
}

FdPump::~FdPump() {
  {
    std::lock_guard guard(lock_);
    stopping_ = true;
  }
  wake();
  thread_.join();
  ::close(wakeFd_);
}

void FdPump::send(const std::uint8_t* data, std::size_t size) {
  {
    std::lock_guard guard(lock_);
    if (ended_) return;
    // With nothing queued ahead, straight to the host: a character sent
    // costs no wake-up of the thread. Under the lock, so that the thread's
    // own writes keep their order.
    if (outgoing_.empty() && !writing_) {
      ssize_t n;
      do {
        n = io_.write(fd_, data, size);
      } while (n < 0 && errno == EINTR);
      if (n == static_cast<ssize_t>(size)) return;
      if (n < 0 && errno != EAGAIN) {
        // The stream has gone (EIO, EPIPE, a reset): nothing of this was
        // sent, and nothing after it will be. The thread says so; here the
        // caller holds the machine lock that saying so takes.
        failure_ = std::strerror(errno);
        ended_ = true;
        outgoing_.clear();
        size = 0;
      } else {
        // The rest goes to the thread, which waits for room.
        const std::size_t done = n > 0 ? static_cast<std::size_t>(n) : 0;
        data += done;
        size -= done;
      }
    }
    outgoing_.insert(outgoing_.end(), data, data + size);
  }
  wake();
}

bool FdPump::sending() {
  std::lock_guard guard(lock_);
  return !outgoing_.empty();
}

void FdPump::wake() {
  const std::uint64_t one = 1;
  // A full counter already means "wake up": nothing to do on EAGAIN.
  [[maybe_unused]] const ssize_t written = ::write(wakeFd_, &one, sizeof one);
}

void FdPump::end(const std::string& reason) {
  {
    std::lock_guard guard(lock_);
    ended_ = true;
    outgoing_.clear();
  }
  handlers_.ended(reason);
}

// Writes what it can without blocking; false when the stream has ended.
bool FdPump::writeQueued() {
  std::vector<std::uint8_t> chunk;
  {
    std::lock_guard guard(lock_);
    chunk.swap(outgoing_);
    writing_ = true;
  }
  std::size_t done = 0;
  while (done < chunk.size()) {
    const ssize_t n = io_.write(fd_, chunk.data() + done, chunk.size() - done);
    if (n > 0) {
      done += static_cast<std::size_t>(n);
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else if (n < 0 && errno == EAGAIN) {
      break;
    } else {
      end(n < 0 ? std::strerror(errno) : "closed");
      return false;
    }
  }
  std::lock_guard guard(lock_);
  writing_ = false;
  if (done < chunk.size()) {
    outgoing_.insert(outgoing_.begin(), chunk.begin() + static_cast<std::ptrdiff_t>(done),
                     chunk.end());
  }
  return true;
}

void FdPump::run() {
  std::uint8_t buffer[kReadChunk];
  bool ended = false;
  bool readDone = false;  // the peer sends no more, but still reads
  for (;;) {
    bool wantWrite = false;
    std::string failure;
    {
      std::lock_guard guard(lock_);
      if (stopping_) return;
      wantWrite = !outgoing_.empty();
      failure.swap(failure_);
    }
    if (!failure.empty() && !ended) {
      handlers_.ended(failure);
      ended = true;
    }
    const std::size_t room = ended || readDone ? 0 : handlers_.room();
    pollfd fds[2] = {};
    fds[0].fd = wakeFd_;
    fds[0].events = POLLIN;
    // With no room, a hung-up stream would report POLLHUP at once, again
    // and again: leave it out until there is room or something to write.
    fds[1].fd = ended || (room == 0 && !wantWrite) ? -1 : fd_;
    fds[1].events = static_cast<short>((room > 0 ? POLLIN : 0) | (wantWrite ? POLLOUT : 0));
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      end(std::strerror(errno));
      ended = true;
      continue;
    }
    if (fds[0].revents & POLLIN) {
      std::uint64_t count;
      [[maybe_unused]] const ssize_t n = ::read(wakeFd_, &count, sizeof count);
    }
    if (fds[1].fd < 0 || fds[1].revents == 0) continue;
    if (fds[1].revents & POLLOUT) {
      if (!writeQueued()) {
        ended = true;
        continue;
      }
    }
    if (fds[1].revents & (POLLIN | POLLHUP | POLLERR)) {
      if (room == 0) {
        if (fds[1].revents & (POLLHUP | POLLERR)) {  // a half-closed socket reports neither
          end("hung up");
          ended = true;
        }
        continue;
      }
      const ssize_t n = io_.read(fd_, buffer, std::min(room, sizeof buffer));
      if (n > 0) {
        handlers_.received(buffer, static_cast<std::size_t>(n));
      } else if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
        continue;
      } else if (n == 0 && handlers_.readEnded) {
        readDone = true;
        handlers_.readEnded();
      } else {
        // End of file (a hung-up tty, a closed socket) or an error (EIO).
        end(n < 0 ? std::strerror(errno) : "hung up");
        ended = true;
      }
    }
  }
}

}  // namespace line
