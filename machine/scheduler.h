// A queue of timed device events. Not thread-safe: in host mode the machine
// lock guards it.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <utility>

#include "machine/time.h"

namespace machine {

class Scheduler {
 public:
  using Event = std::function<void()>;
  using EventId = std::uint64_t;  // never 0

  // Events due at the same time run in the order they were scheduled.
  EventId schedule(Nanos when, Event event);
  // Cancelling an event that has run or was cancelled does nothing.
  void cancel(EventId id);
  bool empty() const { return events_.empty(); }
  // Time of the earliest event; only when not empty.
  Nanos nextDue() const { return events_.begin()->first.first; }
  // Takes the earliest event if it is due at or before `now`.
  bool popDue(Nanos now, Event& event);

 private:
  std::map<std::pair<Nanos, EventId>, Event> events_;
  std::map<EventId, Nanos> whenById_;
  EventId lastId_ = 0;
};

}  // namespace machine
