/*
 * Keeps pending events in one sequence sorted latest first, so the next to run comes off the back,
 * and a second list of ids with their times in ascending id order. cancel() gets an id's time from
 * the second list, then finds the event in the first by binary search. An event has an entry in
 * both, so removing it must erase both.
 */
#include "machine/scheduler.h"

#include <algorithm>

namespace machine {

namespace {
// Later events sort first; among equal times the later id first, so that
// the back of the vector is always the next to run.
template <typename A, typename B>
bool runsAfter(const A& a, const B& b) {
  // Events (5, id 1), (5, id 2) and (9, id 3) are kept as 3, 2, 1.
  return a.when != b.when ? a.when > b.when : a.id > b.id;
}
}  // namespace

Scheduler::EventId Scheduler::schedule(Nanos when, Event event) {
  const EventId id = ++lastId_;
  Pending pending{when, id, std::move(event)};
  const auto at = std::upper_bound(events_.begin(), events_.end(), pending,
                                   [](const Pending& a, const Pending& b) { return runsAfter(a, b); });
  events_.insert(at, std::move(pending));
  // Ids only grow, so appending keeps this list sorted for the searches by id.
  whenById_.push_back(Known{id, when});
  return id;
}

void Scheduler::cancel(EventId id) {
  const auto known = std::lower_bound(whenById_.begin(), whenById_.end(), id,
                                      [](const Known& k, EventId wanted) { return k.id < wanted; });
  if (known == whenById_.end() || known->id != id) return;
  // Copied because the erase invalidates the iterator.
  const Known key = *known;
  whenById_.erase(known);
  const auto at = std::lower_bound(events_.begin(), events_.end(), key,
                                   [](const Pending& a, const Known& b) { return runsAfter(a, b); });
  events_.erase(at);
}

bool Scheduler::popDue(Nanos now, Event& event) {
  if (events_.empty() || events_.back().when > now) return false;
  Pending& next = events_.back();
  event = std::move(next.event);
  // Read before pop_back() destroys what `next` refers to.
  const EventId id = next.id;
  events_.pop_back();
  const auto known = std::lower_bound(whenById_.begin(), whenById_.end(), id,
                                      [](const Known& k, EventId wanted) { return k.id < wanted; });
  whenById_.erase(known);
  return true;
}

}  // namespace machine
