#include "gateway/StepDeadline.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace corvith {

namespace asio = boost::asio;

void StepDeadline::Limit(Clock::duration limit) {
  deadline_ = Clock::now() + limit;
  // A later deadline costs nothing: the watchdog wakes at the old one and waits again. An earlier one
  // wakes it now, to wait for the new one.
  if (deadline_ < timer_.expiry()) timer_.expires_at(deadline_);
}

asio::awaitable<void> StepDeadline::WatchAsync() {
  for (;;) {
    timer_.expires_at(deadline_);
    // Woken early when the deadline moved closer; a cancellation of this watch ends it at the next
    // co_await, which throws operation_aborted.
    co_await timer_.async_wait(asio::as_tuple(asio::use_awaitable));
    if (Clock::now() >= deadline_) throw boost::system::system_error(asio::error::timed_out);
  }
}

}  // namespace corvith
