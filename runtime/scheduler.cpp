#include "runtime/scheduler.h"

#include <algorithm>

namespace runtime {

Scheduler::EventId Scheduler::schedule(Nanos when, Event&& event) {
  const EventId id = ++lastId_;
  // The new id is the latest: the event runs after every other due at the
  // same time, so it goes in front of the first one not later than it. A
  // scan from the back, the next to run: most events fall due before those
  // pending (a stop bit, a character's arrival), and join there.
  auto at = events_.end();
  while (at != events_.begin() && (at - 1)->when <= when) --at;
  if (at == events_.end()) {
    events_.emplace_back(when, id, std::move(event));
  } else {
    events_.emplace(at, when, id, std::move(event));
  }
  return id;
}

void Scheduler::cancel(EventId id) {
  if (id == 0) return;  // no event: what callers hold when none is set
  const auto at = std::find_if(events_.begin(), events_.end(),
                               [id](const Pending& pending) { return pending.id == id; });
  if (at != events_.end()) events_.erase(at);
}

bool Scheduler::popDue(Nanos now, Event& event) {
  if (events_.empty() || events_.back().when > now) return false;
  event = std::move(events_.back().event);
  events_.pop_back();
  return true;
}

}  // namespace runtime
