/*
 * Thin forwards to the system calls: results and errno go back untouched, so retrying on EINTR or
 * EAGAIN is left to callers. Only the modem wait adds machinery, a process-wide signal that both
 * the sleeper and its waker obtain through wakeSignal().
 */
#include "line/host/host_io.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace line {
namespace {

// A signal with a handler that does nothing and no SA_RESTART, so that a
// thread asleep in TIOCMIWAIT returns with EINTR when it is sent one.
int wakeSignal() {
  // Initialised once even when several threads arrive together, so the handler is in place before
  // anyone gets the number.
  static const int signal = [] {
    const int chosen = SIGRTMIN + 3;
    struct sigaction action = {};
    action.sa_handler = [](int) {};
    sigemptyset(&action.sa_mask);
    sigaction(chosen, &action, nullptr);
    return chosen;
  }();
  return signal;
}

}  // namespace

int HostIo::open(const char* path, int flags) { return ::open(path, flags); }
int HostIo::close(int fd) { return ::close(fd); }
ssize_t HostIo::read(int fd, void* data, std::size_t size) { return ::read(fd, data, size); }
ssize_t HostIo::write(int fd, const void* data, std::size_t size) { return ::write(fd, data, size); }
ssize_t HostIo::send(int fd, const void* data, std::size_t size) {
  return ::send(fd, data, size, MSG_NOSIGNAL);
}
// The lock belongs to this open of the device, so a second open is refused even within one
// process.
int HostIo::lockExclusive(int fd) { return ::flock(fd, LOCK_EX | LOCK_NB); }

int HostIo::getModemLines(int fd, int& lines) { return ::ioctl(fd, TIOCMGET, &lines); }
int HostIo::raiseModemLines(int fd, int lines) { return ::ioctl(fd, TIOCMBIS, &lines); }
int HostIo::lowerModemLines(int fd, int lines) { return ::ioctl(fd, TIOCMBIC, &lines); }

int HostIo::waitModemChange(int fd, int lines) {
  // Installs the handler before sleeping; a real-time signal left at its default action would end
  // the process.
  wakeSignal();
  return ::ioctl(fd, TIOCMIWAIT, lines);
}

void HostIo::interruptModemWait(std::thread& waiter) {
  // A signal landing just before the ioctl sleeps is lost, so one call may not suffice; `waiter`
  // must not be joined yet.
  pthread_kill(waiter.native_handle(), wakeSignal());
}

HostIo& systemHostIo() {
  static HostIo io;
  return io;
}

}  // namespace line
