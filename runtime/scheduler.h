// A queue of timed device events. Not thread-safe: in host mode the machine
// lock guards it.
//
// A machine has a handful of events pending at a time (a stop bit per UART,
// a time-out, the far ends' next characters), scheduled and run by the
// million: a small sorted vector beats node-based maps here, allocating
// nothing once it has grown, and a cancel finds its event by a scan.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "runtime/event.h"
#include "runtime/time.h"

namespace runtime {

class Scheduler {
 public:
  using Event = runtime::Event;
  using EventId = std::uint64_t;  // never 0

  // Events due at the same time run in the order they were scheduled.
  EventId schedule(Nanos when, Event&& event);
  // Cancelling an event that has run or was cancelled does nothing.
  void cancel(EventId id);
  bool empty() const { return events_.empty(); }
  // Time of the earliest event; only when not empty.
  Nanos nextDue() const { return events_.back().when; }
  // Takes the earliest event if it is due at or before `now`.
  bool popDue(Nanos now, Event& event);

 private:
  struct Pending {
    Pending(Nanos at, EventId number, Event&& action) : when(at), id(number), event(std::move(action)) {}
    Nanos when;
    EventId id;
    Event event;
  };

  std::vector<Pending> events_;  // latest first: the next to run is at the back
  EventId lastId_ = 0;
};

}  // namespace runtime
