#include "line/host/tcp_end.h"

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include "line/host/line_error.h"
#include "line/host/line_name.h"

namespace line {
namespace {

constexpr int kConnectTimeoutMs = 5000;
// How long a new connection is watched for a telnet greeting: servers send
// theirs as they accept, a raw peer says nothing until asked.
constexpr int kGreetingWaitMs = 200;

// One address: a connected non-blocking socket, or -1 with errno set.
int connectTo(const addrinfo& address) {
  const int fd = ::socket(address.ai_family, address.ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC,
                          address.ai_protocol);
  if (fd < 0) return -1;
  int error = 0;
  if (::connect(fd, address.ai_addr, address.ai_addrlen) != 0) {
    error = errno;
    if (error == EINPROGRESS) {
      pollfd waiting = {fd, POLLOUT, 0};
      const int ready = ::poll(&waiting, 1, kConnectTimeoutMs);
      socklen_t length = sizeof error;
      if (ready == 0) {
        error = ETIMEDOUT;
      } else if (ready < 0 || ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0) {
        error = errno;
      }
    }
  }
  if (error != 0) {
    ::close(fd);
    errno = error;
    return -1;
  }
  return fd;
}

// A peer whose first bytes are IAC and an option verb speaks telnet (an
// RFC 2217 server, most likely): as raw data its negotiation would be read
// as the instrument's reply and every 0xFF doubled.
void refuseTelnetPeer(int fd, const std::string& host, std::uint16_t port) {
  pollfd waiting = {fd, POLLIN, 0};
  if (::poll(&waiting, 1, kGreetingWaitMs) <= 0 || (waiting.revents & POLLIN) == 0) return;
  std::uint8_t first[2] = {};
  if (::recv(fd, first, sizeof first, MSG_PEEK) != 2) return;
  const bool telnet = first[0] == 0xFF && first[1] >= 250 && first[1] <= 254;  // SB, WILL ... DONT
  if (!telnet) return;
  ::close(fd);
  const std::string name = tcpLineName(host, port);
  throw LineError(name + ": the peer speaks telnet (an RFC 2217 server?); connect with rfc2217:" +
                  name.substr(4) + " instead");
}

}  // namespace

int connectTcp(const std::string& host, std::uint16_t port) {
  const std::string name = tcpLineName(host, port);
  addrinfo hints = {};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_NUMERICSERV;
  addrinfo* found = nullptr;
  const int status = ::getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found);
  if (status != 0) throw LineError(name + ": " + ::gai_strerror(status));
  const std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> addresses(found, ::freeaddrinfo);
  int error = EADDRNOTAVAIL;
  for (const addrinfo* address = found; address != nullptr; address = address->ai_next) {
    const int fd = connectTo(*address);
    if (fd >= 0) return fd;
    error = errno;
  }
  throw LineError(name + ": " + std::strerror(error));
}

int connectRawTcp(const std::string& host, std::uint16_t port) {
  const int fd = connectTcp(host, port);
  refuseTelnetPeer(fd, host, port);
  return fd;
}

TcpEnd::TcpEnd(runtime::HostKernel& kernel, const std::string& host, std::uint16_t port,
               HostIo& io)
    : TcpEnd(kernel, connectRawTcp(host, port), io) {}

TcpEnd::TcpEnd(runtime::HostKernel& kernel, int socket, HostIo& io)
    : StreamEnd(kernel, io, socket) {
  // Each character goes out as the UART sends it, not gathered.
  ::fcntl(socket, F_SETFL, ::fcntl(socket, F_GETFL) | O_NONBLOCK);
  const int on = 1;
  ::setsockopt(socket, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  ModemInputs connected;
  connected.cts = connected.dsr = connected.dcd = true;
  setInputs(connected);
}

TcpEnd::~TcpEnd() {
  stopPump();
  io_.close(fd_);
}

}  // namespace line
