#include "runtime/scheduler.h"

#include <algorithm>

namespace runtime {

namespace {
// Later events sort first; among equal times the later id first, so that
// the back of the vector is always the next to run.
template <typename A, typename B>
bool runsAfter(const A& a, const B& b) {
  return a.when != b.when ? a.when > b.when : a.id > b.id;
}
}  // namespace

Scheduler::EventId Scheduler::schedule(Nanos when, Event event) {
  const EventId id = ++lastId_;
  Pending pending{when, id, std::move(event)};
  const auto at = std::upper_bound(events_.begin(), events_.end(), pending,
                                   [](const Pending& a, const Pending& b) { return runsAfter(a, b); });
  events_.insert(at, std::move(pending));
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
