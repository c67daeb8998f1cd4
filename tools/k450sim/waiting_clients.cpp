#include "tools/k450sim/waiting_clients.h"

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>

namespace tools {

WaitingClients::~WaitingClients() {
  for (const Client& client : waiting_) turnAway(client.socket);
}

void WaitingClients::accept(int listener) {
  for (;;) {
    const int socket = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (socket < 0) return;
    waiting_.push_back({socket, Clock::now() + handOver_});
  }
}

void WaitingClients::turnAway(bool leaving) {
  const Clock::time_point now = Clock::now();
  while (!waiting_.empty() && (!leaving || waiting_.front().until <= now)) {
    turnAway(waiting_.front().socket);
    waiting_.pop_front();
  }
}

int WaitingClients::msToNext() const {
  if (waiting_.empty()) return -1;
  const auto rest = std::chrono::ceil<std::chrono::milliseconds>(waiting_.front().until - Clock::now());
  return static_cast<int>(std::max<long>(0, rest.count()));
}

int WaitingClients::takeNext() {
  if (waiting_.empty()) return -1;
  const int socket = waiting_.front().socket;
  waiting_.pop_front();
  return socket;
}

void WaitingClients::turnAway(int socket) {
  [[maybe_unused]] const ssize_t n = ::send(socket, kBusy, sizeof kBusy - 1, MSG_NOSIGNAL);
  // What the client may have sent is read off first: closing on unread
  // bytes resets the connection, and a reset can lose the line at the
  // client's end.
  ::shutdown(socket, SHUT_WR);
  char discard[256];
  while (::recv(socket, discard, sizeof discard, MSG_DONTWAIT) > 0) {
  }
  ::close(socket);
}

}  // namespace tools
