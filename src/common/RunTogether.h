// Runs several coroutines at once, each on an executor of its own, and awaits them all.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include <utility>
#include <vector>

namespace corvith {

using PlacedWork = std::pair<boost::asio::any_io_executor, boost::asio::awaitable<void>>;

// Completes when every work has ended; the first to fail cancels the others and its failure is rethrown.
boost::asio::awaitable<void> RunTogetherAsync(std::vector<PlacedWork> works);

}  // namespace corvith
