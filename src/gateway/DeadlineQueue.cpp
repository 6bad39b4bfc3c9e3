#include "gateway/DeadlineQueue.h"

#include <boost/asio/execution/context.hpp>
#include <boost/asio/query.hpp>

namespace corvith {

namespace asio = boost::asio;

DeadlineQueue& DeadlineQueue::Of(const asio::any_io_executor& executor) {
  asio::execution_context& context = asio::query(executor, asio::execution::context);
  if (!asio::has_service<DeadlineQueue>(context)) {
    // The timers' own service first, so that it outlives the queue and its timer: a context destroys
    // its newest services first.
    const asio::steady_timer first(executor);
  }
  auto& queue = asio::use_service<DeadlineQueue>(context);
  if (!queue.timer_) queue.timer_.emplace(executor);
  return queue;
}

DeadlineQueue::DeadlineQueue(asio::execution_context& context) : asio::execution_context::service(context) {}

void DeadlineQueue::shutdown() { timer_.reset(); }

void DeadlineQueue::Schedule(Entry& entry, Clock::time_point at) {
  entry.at_ = at;
  if (entry.index_ == Entry::kOutside) {
    heap_.push_back(&entry);
    entry.index_ = heap_.size() - 1;
    SiftUp(entry.index_);
  } else {
    SiftUp(entry.index_);
    SiftDown(entry.index_);
  }
  if (!waking_ && at < armedAt_) Arm(at);
}

void DeadlineQueue::Remove(Entry& entry) {
  if (entry.index_ == Entry::kOutside) return;
  RemoveAt(entry.index_);
  DisarmWhenIdle();
}

DeadlineQueue::KeepArmed::~KeepArmed() {
  --queue_.keepers_;
  queue_.DisarmWhenIdle();
}

void DeadlineQueue::DisarmWhenIdle() {
  if (!heap_.empty() || keepers_ > 0 || waking_ || armedAt_ == Clock::time_point::max() || !timer_) return;
  armedAt_ = Clock::time_point::max();
  timer_->cancel();
}

void DeadlineQueue::Arm(Clock::time_point at) {
  // Moving the expiry cancels the wait in progress, whose handler then returns at once. A wait that had
  // already ended is not cancelled: its handler wakes the queue early, which finds nothing due and arms
  // the timer again.
  if (!timer_) return;
  armedAt_ = at;
  timer_->expires_at(at);
  timer_->async_wait([this](const boost::system::error_code& error) {
    if (error != asio::error::operation_aborted) Wake();
  });
}

void DeadlineQueue::Wake() {
  armedAt_ = Clock::time_point::max();
  waking_ = true;
  const auto now = Clock::now();
  while (!heap_.empty() && heap_.front()->at_ <= now) {
    Entry& due = *heap_.front();
    RemoveAt(0);
    due.OnDue();
  }
  waking_ = false;
  if (!heap_.empty()) Arm(heap_.front()->at_);
}

void DeadlineQueue::RemoveAt(std::size_t index) {
  Entry* removed = heap_[index];
  Entry* last = heap_.back();
  heap_.pop_back();
  removed->index_ = Entry::kOutside;
  if (last == removed) return;
  Place(last, index);
  SiftUp(index);
  SiftDown(last->index_);
}

void DeadlineQueue::SiftUp(std::size_t index) {
  Entry* entry = heap_[index];
  while (index > 0) {
    const std::size_t parent = (index - 1) / 2;
    if (heap_[parent]->at_ <= entry->at_) break;
    Place(heap_[parent], index);
    index = parent;
  }
  Place(entry, index);
}

void DeadlineQueue::SiftDown(std::size_t index) {
  Entry* entry = heap_[index];
  for (;;) {
    std::size_t child = 2 * index + 1;
    if (child >= heap_.size()) break;
    if (child + 1 < heap_.size() && heap_[child + 1]->at_ < heap_[child]->at_) ++child;
    if (entry->at_ <= heap_[child]->at_) break;
    Place(heap_[child], index);
    index = child;
  }
  Place(entry, index);
}

void DeadlineQueue::Place(Entry* entry, std::size_t index) {
  heap_[index] = entry;
  entry->index_ = index;
}

}  // namespace corvith
