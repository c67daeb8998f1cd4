// k450sim --listen and --rfc2217: the clients that come while another is
// served. Each is taken off the listener as it comes, however many come at
// once: left in the listen queue, they were turned away one a wake-up, and
// a full queue dropped connections whose clients tried again only seconds
// later. Each is told in a line that the instrument is busy and closed,
// unless the client served is leaving: then it waits a moment to take its
// place.
#pragma once

#include <chrono>
#include <deque>

namespace tools {

class WaitingClients {
 public:
  using Clock = std::chrono::steady_clock;

  // The line a client that is turned away gets.
  static constexpr char kBusy[] = "k450sim: busy with another client; try again later\r\n";

  // How long a client may wait for one leaving: what the one leaving is
  // owed goes out meanwhile.
  explicit WaitingClients(Clock::duration handOver) : handOver_(handOver) {}
  // Turns away those still waiting.
  ~WaitingClients();
  WaitingClients(const WaitingClients&) = delete;
  WaitingClients& operator=(const WaitingClients&) = delete;

  // Takes every connection waiting on `listener`.
  void accept(int listener);
  // Turns away every client waiting, or while `leaving` only those that
  // have waited their time.
  void turnAway(bool leaving);
  // Milliseconds until the next wait ends; -1: nobody waits.
  int msToNext() const;
  // The client that has waited longest, to be served next; -1: none.
  int takeNext();

 private:
  struct Client {
    int socket;
    Clock::time_point until;
  };
  static void turnAway(int socket);

  const Clock::duration handOver_;
  std::deque<Client> waiting_;  // in the order they came
};

}  // namespace tools
