/*
 * Runs each awaitable as its own coroutine on the caller's executor, gathers them into one
 * parallel group and reports the first that ends.
 */
#include "gateway/FirstToFinish.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/deferred.hpp>
#include <boost/asio/experimental/parallel_group.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace corvith {

namespace asio = boost::asio;

namespace {

asio::awaitable<void> AfterStartAsync(asio::awaitable<void> contender) {
  // Queues the body behind the handler now running, so on a strand even a contender that would
  // finish at once cannot end during the launch.
  co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
  co_await std::move(contender);
}

}  // namespace

asio::awaitable<std::size_t> FirstToFinishAsync(std::vector<asio::awaitable<void>> contenders) {
  auto executor = co_await asio::this_coro::executor;
  using Operation = decltype(asio::co_spawn(executor, std::move(contenders.front()), asio::deferred));
  std::vector<Operation> operations;
  // A deferred spawn is only a description of the work; nothing starts until the group is awaited.
  operations.reserve(contenders.size());
  for (auto& contender : contenders) operations.push_back(asio::co_spawn(executor, AfterStartAsync(std::move(contender)), asio::deferred));
  auto [order, failures] = co_await asio::experimental::make_parallel_group(std::move(operations))
                               .async_wait(asio::experimental::wait_for_one(), asio::use_awaitable);
  // Completion order holds contender indices, and failures are stored by the same index: if the
  // third contender ends first, the front is 2 and failures[2] is its outcome.
  const std::size_t winner = order.front();
  if (failures[winner]) std::rethrow_exception(failures[winner]);
  co_return winner;
}

asio::awaitable<void> SleepAsync(std::chrono::steady_clock::duration duration) {
  asio::steady_timer timer(co_await asio::this_coro::executor, duration);
  co_await timer.async_wait(asio::use_awaitable);
}

}  // namespace corvith
