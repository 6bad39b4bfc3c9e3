#include "gateway/StepDeadline.h"

#include <boost/asio/post.hpp>

#include "gateway/DeadlineQueue.h"

namespace corvith {

namespace asio = boost::asio;

namespace {

// How often an expired step is ended again while it lives on (it was between two waits).
constexpr std::chrono::milliseconds kEndAgain{100};

}  // namespace

struct StepDeadline::State final : DeadlineQueue::Entry {
  State(const asio::any_io_executor& executor, std::function<void()> expired)
      : Executor(executor), Queue(DeadlineQueue::Of(executor)), Expired(std::move(expired)) {}

  // Queued only while a limit is set: then either the step's limit has passed, or it passed earlier
  // and the step is ended again.
  void OnDue() override { End(); }

  void End() {
    Expired();
    Queue.Schedule(*this, Clock::now() + kEndAgain);
  }

  asio::any_io_executor Executor;
  DeadlineQueue& Queue;
  std::function<void()> Expired;
  Clock::time_point Deadline = Clock::time_point::max();
  bool Ended = false;  // ended from elsewhere: no step has a limit beyond now any more
};

StepDeadline::StepDeadline(const asio::any_io_executor& executor, std::function<void()> expired)
    : state_(std::make_shared<State>(executor, std::move(expired))) {}

StepDeadline::~StepDeadline() { state_->Queue.Remove(*state_); }

void StepDeadline::Limit(Clock::duration limit) {
  if (state_->Ended) return;
  state_->Deadline = Clock::now() + limit;
  state_->Queue.Schedule(*state_, state_->Deadline);
}

void StepDeadline::Lift() {
  if (state_->Ended) return;
  state_->Deadline = Clock::time_point::max();
  state_->Queue.Remove(*state_);
}

bool StepDeadline::Passed() const { return state_->Ended || Clock::now() >= state_->Deadline; }

std::function<void()> StepDeadline::EndFromElsewhere() const {
  return [weak = std::weak_ptr(state_), executor = state_->Executor] {
    asio::post(executor, [weak] {
      if (auto state = weak.lock()) {
        state->Ended = true;
        state->End();
      }
    });
  };
}

}  // namespace corvith
