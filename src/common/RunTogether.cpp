/*
 * Packages each work for its own executor, then starts and awaits them as one group.
 */
#include "common/RunTogether.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/deferred.hpp>
#include <boost/asio/experimental/parallel_group.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <exception>

namespace corvith {

namespace asio = boost::asio;

asio::awaitable<void> RunTogetherAsync(std::vector<PlacedWork> works) {
  using Spawned = decltype(asio::co_spawn(std::declval<asio::any_io_executor>(), std::declval<asio::awaitable<void>>(),
                                          asio::deferred));
  std::vector<Spawned> spawned;
  spawned.reserve(works.size());
  // With `deferred`, co_spawn starts nothing yet; the works begin when the group is awaited.
  for (auto& [executor, work] : works) spawned.push_back(asio::co_spawn(executor, std::move(work), asio::deferred));
  // An exception requests cancellation of the rest, yet the group completes only once all have
  // ended, so a work that ignores cancellation delays the caller.
  auto [order, failures] = co_await asio::experimental::make_parallel_group(std::move(spawned))
                               .async_wait(asio::experimental::wait_for_one_error(), asio::use_awaitable);
  for (const auto& failure : failures) {
    if (failure) std::rethrow_exception(failure);
  }
}

}  // namespace corvith
