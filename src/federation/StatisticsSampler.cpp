/*
 * Runs the sampling loop: it restores the kept history once, then takes a sample per interval
 * until the stop signal fires. The blocking parts go through work_ and the loop awaits each one,
 * so the restore is over before the first sample and the loop's samples do not overlap. A standard
 * exception from either is logged and the loop goes on.
 */
#include "federation/StatisticsSampler.h"

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <set>
#include <string>

#include "common/Console.h"
#include "common/RunOn.h"
#include "common/Text.h"

namespace corvith {

namespace asio = boost::asio;
using namespace asio::experimental::awaitable_operators;

asio::awaitable<void> StatisticsSampler::StartAsync(StopSignal& stop) {
  // On a strand of its own, as the credential watcher's loop is.
  co_await RunOnAsync(asio::make_strand(co_await asio::this_coro::executor), SampleEveryIntervalAsync(stop));
}

asio::awaitable<void> StatisticsSampler::SampleEveryIntervalAsync(StopSignal& stop) {
  try {
    co_await work_.RunAsync([this] { RestoreHistory(); });
  } catch (const std::exception& error) {
    Console::WriteLine(std::string("[Statistics] The kept player history could not be read; the chart starts "
                                   "empty: ") +
                       error.what());
  }
  asio::steady_timer timer(co_await asio::this_coro::executor);
  // `next` moves by whole intervals from the first start, so the time samples take does not add
  // up: after one that runs from 0:00 to 0:20, the next still starts at 5:00.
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
  // Both sets hold upper-case ids, so a shard stored as "Alpha" and live as "ALPHA" matches.
  for (const auto& [id, credential] : keys_.Load().Shards) {
    authorised.insert(Text::ToUpperInvariant(id));
  }
  std::set<std::string> live;
  for (const auto& shard : registry_.GetActiveShards()) live.insert(Text::ToUpperInvariant(shard->ShardId));
  const auto samples = registry_.Statistics().Sample(authorised, live);
  try {
    // The registry's statistics already have the samples, so a failure here does not undo the
    // round.
    if (turn_.IsOurs()) history_.Keep(samples);
  } catch (const std::exception& error) {
    Console::WriteLine(std::string("[Statistics] The sample was taken but could not be kept: ") + error.what());
  }
}

void StatisticsSampler::RestoreHistory() {
  // 5 minutes times 288 samples gives a cut-off 24 hours back.
  const auto kept = history_.LoadSince(Clock::System().UtcNow() - kSampleInterval * kPlayerHistoryLength);
  for (const auto& [id, samples] : kept) registry_.Statistics().ForShard(id)->RestoreHistory(samples);
}

}  // namespace corvith
