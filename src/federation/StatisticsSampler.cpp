#include "federation/StatisticsSampler.h"

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <set>
#include <string>

#include "common/Console.h"
#include "common/Text.h"

namespace corvith {

namespace asio = boost::asio;
using namespace asio::experimental::awaitable_operators;

asio::awaitable<void> StatisticsSampler::StartAsync(StopSignal& stop) {
  asio::steady_timer timer(co_await asio::this_coro::executor);
  for (auto next = std::chrono::steady_clock::now(); !stop.Fired(); next += kSampleInterval) {
    // Only the wait is raced with the stop signal: a sample on the blocking pool runs to its end.
    try {
      co_await work_.RunAsync([this] { SampleNow(); });
    } catch (const std::exception& error) {
      Console::WriteLine(std::string("[Statistics] Sample skipped: ") + error.what());
    }
    timer.expires_at(next + kSampleInterval);
    co_await (timer.async_wait(asio::use_awaitable) || stop.WaitAsync());
  }
}

void StatisticsSampler::SampleNow() {
  std::set<std::string> authorised;
  for (const auto& [id, credential] : keys_.Load().Shards) {
    authorised.insert(Text::ToUpperInvariant(id));
  }
  std::set<std::string> live;
  for (const auto& shard : registry_.GetActiveShards()) live.insert(Text::ToUpperInvariant(shard->ShardId));
  registry_.Statistics().Sample(authorised, live);
}

}  // namespace corvith
