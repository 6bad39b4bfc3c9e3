#include "federation/CredentialWatcher.h"

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <exception>
#include <string>

#include "common/Console.h"
#include "common/RunOn.h"

namespace corvith {

namespace asio = boost::asio;
using namespace asio::experimental::awaitable_operators;

asio::awaitable<void> CredentialWatcher::StartAsync(StopSignal& stop) {
  // The loop runs on a strand of its own: the end of its wait and the stop signal's wake-up of it, which
  // race to end the one wait, then never run at once on two I/O threads.
  co_await RunOnAsync(asio::make_strand(co_await asio::this_coro::executor), WatchAsync(stop));
}

asio::awaitable<void> CredentialWatcher::WatchAsync(StopSignal& stop) {
  asio::steady_timer timer(co_await asio::this_coro::executor);
  while (!stop.Fired()) {
    // Only the wait is raced with the stop signal: a refresh on the blocking pool runs to its end.
    try {
      co_await work_.RunAsync([this] { credentials_.Refresh(); });
    } catch (const std::exception& error) {
      Console::WriteLine(std::string("[Registry] The key store could not be read again; the credentials read before "
                                     "stay in force: ") +
                         error.what());
    }
    timer.expires_after(kInterval);
    co_await (timer.async_wait(asio::use_awaitable) || stop.WaitAsync());
  }
}

}  // namespace corvith
