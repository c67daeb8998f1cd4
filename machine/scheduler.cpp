#include "machine/scheduler.h"

namespace machine {

Scheduler::EventId Scheduler::schedule(Nanos when, Event event) {
  const EventId id = ++lastId_;
  events_.emplace(std::pair{when, id}, std::move(event));
  whenById_.emplace(id, when);
  return id;
}

void Scheduler::cancel(EventId id) {
  auto found = whenById_.find(id);
  if (found == whenById_.end()) return;
  events_.erase(std::pair{found->second, id});
  whenById_.erase(found);
}

bool Scheduler::popDue(Nanos now, Event& event) {
  if (events_.empty()) return false;
  auto first = events_.begin();
  if (first->first.first > now) return false;
  event = std::move(first->second);
  whenById_.erase(first->first.second);
  events_.erase(first);
  return true;
}

}  // namespace machine
