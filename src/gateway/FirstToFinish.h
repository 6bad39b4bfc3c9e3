// Races awaitables: the first to finish, successfully or not, wins and the others are cancelled.
// (Asio's `||` waits for the first success, so a failed read would wait for its timer.)
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/steady_timer.hpp>

#include <chrono>
#include <cstddef>
#include <vector>

namespace corvith {

// Runs the contenders together and completes once the first has finished and the rest have been
// cancelled and have ended. Returns the winner's index; rethrows the winner's failure. The caller must
// run on a strand: Asio 1.81's parallel group touches the caller's cancellation slot after starting the
// operations, so no contender may finish before the start is over (each begins with a post for that).
boost::asio::awaitable<std::size_t> FirstToFinishAsync(std::vector<boost::asio::awaitable<void>> contenders);

// Completes after `duration` (a contender that marks a time limit).
boost::asio::awaitable<void> SleepAsync(std::chrono::steady_clock::duration duration);

}  // namespace corvith
