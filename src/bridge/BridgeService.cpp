/*
 * Keeps one shard listed on the appliance for as long as the shard answers. A single loop observes
 * the shard, then sends a signed join frame when a heartbeat is due, or a leave frame when a
 * joined shard has gone silent. Each exchange updates shared state: joined_ says whether a leave
 * is owed, and failures_ and notBefore_ space out retries. On stop the loop ends first, then one
 * last leave frame is sent if still joined. Console lines appear when the situation changes, not
 * at each heartbeat.
 */
#include "bridge/BridgeService.h"

#include <systemd/sd-daemon.h>

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <ctime>

#include "bridge/PlayerCountReader.h"
#include "bridge/RefusalAdvice.h"
#include "common/Console.h"
#include "federation/RegistrationFrame.h"

namespace corvith {

namespace asio = boost::asio;
using namespace asio::experimental::awaitable_operators;

namespace {

constexpr auto kFirstRetry = std::chrono::seconds(5);
// A refusal needs someone to change something; asking again more often only fills the appliance's log.
constexpr auto kRefusedRetryCap = std::chrono::minutes(5);

// The local UTC offset in whole hours as the server list's byte, as the C# bridges send it.
std::uint8_t TimeZoneByte() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  // Adding half an hour away from zero rounds to the nearest hour: +5:30 is 19800 s, (19800 +
  // 1800) / 3600 = 6. Negative offsets wrap into the byte, so -5 hours is sent as 251.
  const long hours = (local.tm_gmtoff + (local.tm_gmtoff >= 0 ? 1800 : -1800)) / 3600;
  return static_cast<std::uint8_t>(hours & 0xFF);
}

std::string Join(const std::string& host, std::uint16_t port) {
  // A colon in the host means an IPv6 literal, which needs brackets to keep its port apart: "::1"
  // and 2593 give "[::1]:2593".
  const bool v6 = host.find(':') != std::string::npos;
  return (v6 ? "[" + host + "]" : host) + ":" + std::to_string(port);
}

}  // namespace

BridgeService::BridgeService(const BridgeSettings& settings, std::string configFile, BlockingWork& blocking)
    : settings_(settings),
      configFile_(std::move(configFile)),
      blocking_(blocking),
      watcher_(settings.WatchHost, settings.WatchPort, settings.Players),
      appliance_(settings.ApplianceHost, settings.AppliancePort),
      counter_(FirstCounter()) {}

// Starting from the clock in milliseconds puts a restarted bridge's counters above those of its
// last run, as long as the clock was not set back and fewer than one frame per millisecond was
// sent.
std::uint64_t BridgeService::FirstCounter() {
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
          .count());
}

// The pause starts at 5 s and doubles with each failure up to the cap: with a cap of 60 s it runs
// 5, 10, 20, 40, 60. The loop stops once the cap is reached, so a large failure count cannot
// overflow the delay. A cap below 5 s still gives 5 s.
std::chrono::seconds BridgeService::Backoff(int failures, std::chrono::seconds cap) {
  auto delay = std::chrono::seconds(kFirstRetry);
  for (int i = 1; i < failures && delay < cap; ++i) delay *= 2;
  return std::min(delay, std::max(cap, std::chrono::seconds(kFirstRetry)));
}

asio::awaitable<void> BridgeService::RunAsync(StopSignal& stop) {
  Console::WriteLine("[Bridge] '" + settings_.ShardName + "' (shard id " + settings_.ShardId + ") reporting to " +
                     Join(appliance_.Host(), appliance_.Port()) + " every " +
                     std::to_string(settings_.HeartbeatInterval.count()) + " s; watching the shard at " +
                     Join(settings_.WatchHost, settings_.WatchPort) + " every " +
                     std::to_string(settings_.WatchInterval.count()) + " s; players: " +
                     std::string(PlayerSourceName(settings_.Players)));
  std::string details;
  // These details are only printed; ComposeFrame puts none of them into a frame.
  for (const auto& [label, value] : {std::pair<std::string_view, const std::string&>{"emulator", settings_.Emulator},
                                     {"era", settings_.Era},
                                     {"ruleset", settings_.Ruleset},
                                     {"website", settings_.Website},
                                     {"description", settings_.Description}}) {
    if (!value.empty()) details += (details.empty() ? "" : ", ") + std::string(label) + " " + value;
  }
  if (!details.empty()) Console::WriteLine("[Bridge] Shard details (kept by the appliance's console): " + details);
  // Ready means that the bridge runs, not that the shard was seen or the appliance reached.
  // Without systemd's notify socket the call does nothing.
  sd_notify(0, "READY=1");

  // The watch loop has no end of its own, so the stop signal decides. The operator cancels the
  // loop and waits for it to finish, which keeps the leave frame below from overlapping a send by
  // the loop.
  co_await (WatchLoopAsync() || stop.WaitAsync());

  sd_notify(0, "STOPPING=1");
  if (joined_) {
    Console::WriteLine("[Bridge] Stopping: sending the leave frame");
    // Tried once and its result ignored, so that an unreachable appliance cannot hold up the stop
    // with retries.
    co_await SendAsync(false, lastPlayers_);
  }
  Console::WriteLine("[Bridge] Stopped");
}

asio::awaitable<void> BridgeService::WatchLoopAsync() {
  asio::steady_timer timer(co_await asio::this_coro::executor);
  for (;;) {
    const auto observation = co_await watcher_.ObserveAsync();
    // Worked out before ReportShard, which overwrites shardAnswers_ with the new observation.
    const bool cameBack = observation.Answers && shardAnswers_ != true;
    ReportShard(observation);
    // A returning shard is announced without waiting for the old heartbeat time, but not before a
    // running retry pause has ended.
    if (cameBack) nextHeartbeat_ = notBefore_;

    const auto now = Clock::now();
    if (observation.Answers && now >= nextHeartbeat_) {
      const std::uint32_t players = co_await PlayersAsync(observation);
      // The interval counts from the end of the exchange. After a failure nextHeartbeat_ is left
      // to the retry time below.
      if (co_await SendAsync(true, players)) nextHeartbeat_ = Clock::now() + settings_.HeartbeatInterval;
    } else if (!observation.Answers && joined_ && now >= notBefore_) {
      // If this leave is not delivered, joined_ stays true and a later pass sends it again once
      // notBefore_ has passed.
      co_await SendAsync(false, lastPlayers_);
    }
    // A failed exchange has set notBefore_; the next join waits for it.
    nextHeartbeat_ = std::max(nextHeartbeat_, notBefore_);

    timer.expires_at(std::min(Clock::now() + settings_.WatchInterval, std::max(nextHeartbeat_, Clock::now())));
    co_await timer.async_wait(asio::use_awaitable);
  }
}

// Gets the count from the configured source and falls back to the last good one, so a broken
// source never holds back a heartbeat.
asio::awaitable<std::uint32_t> BridgeService::PlayersAsync(const ShardWatcher::Observation& observation) {
  PlayerCountReader::Result result;
  switch (settings_.Players) {
    case PlayerSource::Poll:
    case PlayerSource::PollFreeshard:
    case PlayerSource::PollUoGateway:
      // The watcher has already polled; when it got no count, the last one is used without
      // reporting a problem.
      result = observation.Players.value_or(lastPlayers_);
      break;
    case PlayerSource::Command:
      // The command may take a while, so it runs on the blocking pool and leaves the event loop
      // free. The file is read the same way.
      result = co_await blocking_.RunAsync([this] { return PlayerCountReader::FromCommand(settings_.PlayersCommand); });
      break;
    case PlayerSource::File:
      result = co_await blocking_.RunAsync([this] { return PlayerCountReader::FromFile(settings_.PlayersFile); });
      break;
    case PlayerSource::None:
      result = 0u;
      break;
  }
  if (const auto* problem = std::get_if<std::string>(&result)) {
    // The same problem is printed once while it lasts. A good reading clears the stored text, so a
    // later recurrence is printed again.
    if (*problem != lastPlayersProblem_) {
      Console::WriteLine("[Bridge] No player count: " + *problem + "; heartbeats carry the last count (" +
                         std::to_string(lastPlayers_) + ")");
    }
    lastPlayersProblem_ = *problem;
    co_return lastPlayers_;
  }
  if (!lastPlayersProblem_.empty()) Console::WriteLine("[Bridge] The player count is readable again");
  lastPlayersProblem_.clear();
  lastPlayers_ = std::get<std::uint32_t>(result);
  co_return lastPlayers_;
}

std::string BridgeService::ComposeFrame(bool federated, std::uint32_t players, const std::string& publicAddress) {
  // The frame's player field has 16 bits. The cap also keeps counted * 100 well within 32 bits.
  const std::uint32_t counted = std::min<std::uint32_t>(players, 65535);
  // Load is a whole percentage, rounded down and held at 100: with a capacity of 500, 130 players
  // give 26 and 700 give 100. PlayerCapacity must not be zero, as it is the divisor. The counter
  // is used up even when the frame is never delivered, so a retry carries a new one.
  RegistrationFrame::SignedFrameFields fields{
      .ShardId = settings_.ShardId,
      .ShardName = settings_.ShardName,
      .PublicIp = publicAddress,
      .LoginPort = settings_.LoginPort,
      .GamePort = settings_.GamePort,
      .LoadPercent = static_cast<std::uint8_t>(std::min<std::uint32_t>(100, counted * 100 / settings_.PlayerCapacity)),
      .CurrentPlayers = static_cast<std::uint16_t>(counted),
      .TimeZone = TimeZoneByte(),
      .IsFederated = federated,
      .UnixSeconds = std::chrono::duration_cast<std::chrono::seconds>(
                         std::chrono::system_clock::now().time_since_epoch())
                         .count(),
      .Counter = counter_++,
  };
  return RegistrationFrame::ComposeSigned(fields, settings_.Secret);
}

// Runs for each frame, so a changed name record reaches the appliance with the next heartbeat. A
// literal address skips the lookup.
asio::awaitable<std::optional<std::string>> BridgeService::PublicAddressAsync() {
  boost::system::error_code error;
  const auto literal = asio::ip::make_address(settings_.PublicIp, error);
  if (!error) co_return literal.to_string();
  asio::ip::tcp::resolver resolver(co_await asio::this_coro::executor);
  const auto found =
      co_await resolver.async_resolve(settings_.PublicIp, "", asio::redirect_error(asio::use_awaitable, error));
  if (error || found.empty()) {
    Report("RESOLVE|" + error.message(), "[Bridge] Cannot resolve public-ip " + settings_.PublicIp + " (" +
                                             error.message() + "): correct public-ip in " + configFile_ +
                                             " or this host's name service. Retrying with growing pauses.");
    co_return std::nullopt;
  }
  // An IPv4 address first: that is what the server list carries.
  for (const auto& entry : found) {
    if (entry.endpoint().address().is_v4()) co_return entry.endpoint().address().to_string();
  }
  // With no IPv4 address among the results, the first one found is used.
  co_return found.begin()->endpoint().address().to_string();
}

// Lengthens the pause before the next exchange. Refusals may back off to 5 minutes, other failures
// only to the heartbeat interval, so a shard returns soon after an outage.
void BridgeService::Failed(bool refused) {
  ++failures_;
  notBefore_ = Clock::now() + Backoff(failures_, refused ? std::chrono::seconds(kRefusedRetryCap)
                                                         : settings_.HeartbeatInterval);
}

// Returns true when the frame counts as delivered. Only then does joined_ change: after a lost
// reply it keeps its old value, since the bridge cannot tell what the appliance did.
asio::awaitable<bool> BridgeService::SendAsync(bool federated, std::uint32_t players) {
  using Kind = ApplianceChannel::Outcome::Kind;
  const auto publicAddress = co_await PublicAddressAsync();
  // Without an address no frame can be composed; this still counts as a failure, so lookups are
  // spaced out too.
  if (!publicAddress) {
    Failed(false);
    co_return false;
  }
  const auto outcome = co_await appliance_.ExchangeAsync(ComposeFrame(federated, players, *publicAddress));
  const std::string where = Join(appliance_.Host(), appliance_.Port());
  // The appliance answers a leave frame; whatever it answers, it has taken the shard off its list.
  const bool delivered = outcome.Result == Kind::Accepted || (!federated && outcome.Result == Kind::Refused);
  if (delivered) {
    // One delivery ends the back-off, so the next failure starts again at 5 s.
    failures_ = 0;
    notBefore_ = Clock::now();
    joined_ = federated;
    if (federated) {
      // The key stays "OK" for each accepted heartbeat, so the line is printed again only after a
      // different report came between.
      Report("OK", "[Bridge] Heartbeat accepted: '" + settings_.ShardName + "' is live on the federation (" +
                       Join(settings_.PublicIp, settings_.GamePort) + ")");
    } else {
      Report("LEFT", "[Bridge] Left the federation: '" + settings_.ShardName + "' is off the server list");
    }
    co_return true;
  }

  const bool refused = outcome.Result == Kind::Refused;
  Failed(refused);
  if (refused) {
    // The reason is part of the key, so a changed refusal is printed at once while a repeated one
    // stays quiet.
    Report("ERR|" + outcome.Detail, "[Bridge] The appliance refused this shard: " +
                                        (outcome.Detail.empty() ? std::string("(no reason given)") : outcome.Detail) +
                                        " To fix: " + RefusalAdvice::For(outcome.Detail, configFile_) +
                                        " Retrying with growing pauses (up to 5 minutes).");
  } else {
    Report("FAIL|" + outcome.Detail,
           "[Bridge] Cannot reach the appliance at " + where + " (" + outcome.Detail + "): check 'appliance' in " +
               configFile_ + " and that this host may connect to that port. Retrying with growing pauses (up to " +
               std::to_string(settings_.HeartbeatInterval.count()) + " s).");
  }
  co_return false;
}

void BridgeService::ReportShard(const ShardWatcher::Observation& observation) {
  // Prints only on a change, and takes over the new state first so that the next observation is
  // compared with it.
  if (shardAnswers_ == observation.Answers) return;
  shardAnswers_ = observation.Answers;
  const std::string where = Join(settings_.WatchHost, settings_.WatchPort);
  if (observation.Answers) {
    Console::WriteLine("[Bridge] The shard answers at " + where);
  } else {
    Console::WriteLine("[Bridge] The shard does not answer at " + where + " (" + observation.Problem +
                       "): it stays off the server list until it answers again");
  }
}

void BridgeService::Report(std::string key, const std::string& line) {
  // The service status is refreshed even when the console line is held back as a repeat.
  sd_notify(0, ("STATUS=" + line).c_str());
  // Only the latest key is remembered, so two alternating reports are printed each time.
  if (key == lastReport_) return;
  lastReport_ = std::move(key);
  Console::WriteLine(line);
}

}  // namespace corvith
