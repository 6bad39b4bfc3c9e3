#include "gateway/StepDeadline.h"

#include <boost/asio/post.hpp>

namespace corvith {

namespace asio = boost::asio;

namespace {

// How often an expired step is ended again while it lives on (it was between two waits).
constexpr std::chrono::milliseconds kEndAgain{100};

}  // namespace

struct StepDeadline::State {
  State(const asio::any_io_executor& executor, std::function<void()> expired)
      : Timer(executor), Expired(std::move(expired)) {}

  asio::steady_timer Timer;
  std::function<void()> Expired;
  Clock::time_point Deadline = Clock::time_point::max();
  bool Waiting = false;  // a wait of the timer is pending, and will see the deadline when it ends
  bool Ended = false;    // ended from elsewhere: no step has a limit beyond now any more
};

StepDeadline::StepDeadline(const asio::any_io_executor& executor, std::function<void()> expired)
    : state_(std::make_shared<State>(executor, std::move(expired))) {}

StepDeadline::~StepDeadline() { state_->Timer.cancel(); }

void StepDeadline::Limit(Clock::duration limit) {
  if (state_->Ended) return;
  state_->Deadline = Clock::now() + limit;
  // A later deadline costs nothing: the timer wakes at the old one and waits again. An earlier one
  // moves it.
  if (!state_->Waiting || state_->Deadline < state_->Timer.expiry()) Arm(state_, state_->Deadline);
}

void StepDeadline::Lift() {
  if (!state_->Ended) state_->Deadline = Clock::time_point::max();
}

bool StepDeadline::Passed() const { return state_->Ended || Clock::now() >= state_->Deadline; }

std::function<void()> StepDeadline::EndFromElsewhere() const {
  return [weak = std::weak_ptr(state_), executor = state_->Timer.get_executor()] {
    asio::post(executor, [weak] {
      if (auto state = weak.lock()) {
        state->Ended = true;
        Expire(state);
      }
    });
  };
}

void StepDeadline::Arm(const std::shared_ptr<State>& state, Clock::time_point at) {
  // Moving the expiry cancels a pending wait, whose handler then returns at once.
  state->Timer.expires_at(at);
  state->Waiting = true;
  state->Timer.async_wait([weak = std::weak_ptr(state)](const boost::system::error_code& error) {
    if (error == asio::error::operation_aborted) return;
    const auto state = weak.lock();
    if (!state) return;
    state->Waiting = false;
    if (state->Ended || Clock::now() >= state->Deadline) {
      Expire(state);
    } else if (state->Deadline != Clock::time_point::max()) {
      Arm(state, state->Deadline);
    }
  });
}

void StepDeadline::Expire(const std::shared_ptr<State>& state) {
  state->Expired();
  if (!state->Waiting) Arm(state, Clock::now() + kEndAgain);
}

}  // namespace corvith
