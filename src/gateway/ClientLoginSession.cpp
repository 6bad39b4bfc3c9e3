#include "gateway/ClientLoginSession.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/deferred.hpp>
#include <boost/asio/experimental/parallel_group.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <cstdio>
#include <stdexcept>
#include <vector>

#include "common/Console.h"
#include "common/IoContextPool.h"
#include "common/PeerAddress.h"
#include "common/RateLimitedLine.h"
#include "common/RunOn.h"
#include "config/ProxyConfig.h"
#include "federation/ShardRegistry.h"
#include "gateway/HeldConnectionBudget.h"
#include "gateway/LoginThrottle.h"
#include "gateway/ReadExactAsync.h"
#include "gateway/ShardAuthProbe.h"
#include "gateway/ShardLoginExchange.h"
#include "gateway/StepDeadline.h"
#include "gateway/UoLoginPackets.h"

namespace corvith {

namespace asio = boost::asio;
using asio::ip::tcp;
namespace Packets = UoLoginPackets;

namespace {

// Probes of one session share a thread up to this many; a larger fan-out spreads over more threads.
constexpr std::size_t kProbesPerContext = 8;

std::string Hex(std::uint8_t byte) {
  char text[3];
  std::snprintf(text, sizeof text, "%02X", byte);
  return text;
}

// A shard that accepted the login, while the player chooses: why its held connection was dropped, if it was.
struct HeldShard {
  AcceptedShard Accepted;
  std::string Dropped;
  std::optional<HeldConnectionBudget::Hold> Hold;  // counted against the budget while the player chooses
  std::array<std::uint8_t, 1> Unexpected{};  // what a pending read on the held connection received
};

// An accepted shard whose connection has left the context it was opened on, on its way to another.
// Closes the connection should it never arrive.
class DetachedShard {
 public:
  explicit DetachedShard(AcceptedShard accepted)
      : shard_(std::move(accepted.Shard)),
        sentAfterList_(accepted.SentAfterList),
        protocol_(shard_->PublicIp.is_v4() ? tcp::v4() : tcp::v6()),
        handle_(accepted.Connection.release()) {}
  DetachedShard(DetachedShard&& other) noexcept
      : shard_(std::move(other.shard_)),
        sentAfterList_(other.sentAfterList_),
        protocol_(other.protocol_),
        handle_(std::exchange(other.handle_, -1)) {}
  DetachedShard(const DetachedShard&) = delete;
  DetachedShard& operator=(const DetachedShard&) = delete;
  DetachedShard& operator=(DetachedShard&&) = delete;
  ~DetachedShard() {
    if (handle_ >= 0) ::close(handle_);
  }

  // The accepted shard again, its connection now served by `executor`.
  AcceptedShard Attach(const asio::any_io_executor& executor) {
    tcp::socket connection(executor, protocol_, std::exchange(handle_, -1));
    connection.native_non_blocking(true);  // as it was opened
    return AcceptedShard{std::move(shard_), std::move(connection), sentAfterList_};
  }

 private:
  std::shared_ptr<RegisteredShard> shard_;
  std::optional<std::uint8_t> sentAfterList_;
  tcp protocol_;
  tcp::socket::native_handle_type handle_;
};

// The step of a hand-off in progress: the start of the console line that reports its failure, and its
// time limit.
struct HandOffStep {
  std::string FailureLine;
  std::chrono::steady_clock::duration Limit;
};

// A hand-off that cannot complete, with the reason for the console.
struct HandOffFailure : std::runtime_error {
  using std::runtime_error::runtime_error;
};

class ClientLoginSession {
 public:
  ClientLoginSession(tcp::socket client, const tcp::endpoint& clientEndpoint, const ProxyConfig& config,
                     ShardRegistry& registry, StopSignal& stop, const SessionPlace& place, const SessionGuards& guards,
                     const SessionLimits& limits, const asio::any_io_executor& executor)
      : client_(std::move(client)),
        address_(clientEndpoint.address()),
        endpoint_(EndpointText(clientEndpoint)),
        config_(config),
        registry_(registry),
        stop_(stop),
        place_(place),
        guards_(guards),
        limits_(limits),
        pause_(executor),
        deadline_(executor, [this] { CancelWaits(); }),
        stopping_(stop, deadline_.EndFromElsewhere()) {}

  asio::awaitable<void> RunAsync() {
    deadline_.Limit(limits_.LoginRequest);
    co_await ReadHandshakeAsync();
    Console::WriteLine({"Login Connection: ", endpoint_});
    Console::WriteLine({"[Gateway] Login Connection: ", endpoint_});
    const std::uint8_t loginId = handshake_[seedLength_];
    if (loginId != Packets::kLoginRequestId) {
      Console::WriteLine("[Gateway] Dropped invalid login packet 0x" + Hex(loginId) + " from " + endpoint_);
      outcome_ = SessionOutcome::BadInput;
      co_return;
    }

    const auto live = registry_.ActiveShardList();
    if (live->empty()) {
      outcome_ = SessionOutcome::DeniedNoShardLive;
      co_await SendToClientAsync(Packets::BuildLoginDenied(Packets::kDeniedNoShardLive));
      co_return;
    }
    // The rate bound guards the shards: a login that would reach none is not counted.
    if (!guards_.Throttle.TryAdmit(address_)) {
      registry_.Statistics().CountLoginThrottled(ThrottleReason::Rate);
      ReportThrottled("more logins than CLIENT_LOGINS_PER_MINUTE allows; denied without asking any shard");
      outcome_ = SessionOutcome::Throttled;
      co_await SendToClientAsync(Packets::BuildLoginDenied(Packets::kDeniedCommunicationProblem));
      co_return;
    }
    // Every probe has its own time limit.
    deadline_.Lift();
    co_await ProbeAsync(*live);
    // Probes end quietly on the stop signal; so does the session.
    if (stop_.Fired()) throw boost::system::system_error(asio::error::operation_aborted);
    const std::string account = LoginAccountName(std::span(handshake_).subspan(seedLength_));
    if (held_.empty()) {
      outcome_ = SessionOutcome::DeniedNoneAccepting;
      co_await PauseAfterFailureAsync(account);
      co_await SendToClientAsync(Packets::BuildLoginDenied(Packets::kDeniedNoShardAccepted));
      co_return;
    }
    guards_.Throttle.CountSuccess(address_, account);
    HoldWithinBudget();
    std::vector<std::shared_ptr<RegisteredShard>> shown;
    for (const auto& held : held_) shown.push_back(held.Accepted.Shard);
    outcome_ = SessionOutcome::AbandonedAtList;
    co_await SendToClientAsync(Packets::BuildServerList(shown));

    Packets::ServerSelection selection{};
    deadline_.Limit(limits_.ServerListChoice);
    co_await AwaitSelectionAsync(selection);
    const auto index = Packets::SelectedIndex(selection, std::min(held_.size(), Packets::kMaxServerListEntries));
    if (!index) {
      outcome_ = SessionOutcome::BadInput;
      co_return;
    }
    HeldShard& chosen = held_[*index];
    // The choice is made: the other shards' connections are of no more use, and none is held any longer.
    boost::system::error_code ignored;
    for (auto& held : held_) {
      held.Hold.reset();
      if (&held != &chosen) held.Accepted.Connection.close(ignored);
    }
    const RegisteredShard& shard = *chosen.Accepted.Shard;
    outcome_ = SessionOutcome::HandOffFailed;
    chosenStatistics_ = shard.Statistics;
    chosenStatistics_->CountChosen();
    Console::WriteLine({"[Gateway] Selected shard: ", shard.ShardName, " ", AddressText(shard.PublicIp), ":",
                        std::to_string(shard.GamePort)});
    co_await HandOffAsync(chosen, Packets::SelectionForShard(selection));
  }

  // True from the client's choice until the shard's answer is on its way to the client: a failure
  // meanwhile is reported to the client with ReportFailedHandOffAsync.
  bool HandingOff() const { return handOff_.has_value(); }

  // How the session has ended, or would end if it ended now.
  SessionOutcome Outcome() const { return outcome_; }

  // True when `failure` is the end of a step that outlived its time limit.
  bool TimedOut(const boost::system::system_error& failure) const {
    return failure.code() == asio::error::operation_aborted && deadline_.Passed() && !stop_.Fired();
  }

  // Tells the client, with login denied reason 4, that the hand-off to its chosen shard failed with
  // `failure`, after one console line saying why.
  asio::awaitable<void> ReportFailedHandOffAsync(std::exception_ptr failure) {
    const HandOffStep step = *std::exchange(handOff_, std::nullopt);
    std::string why;
    try {
      std::rethrow_exception(failure);
    } catch (const boost::system::system_error& error) {
      why = TimedOut(error)
                ? "no answer within " +
                      std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(step.Limit).count()) + " ms"
                : error.code().message() + " [" + error.code().to_string() + "]";
    } catch (const std::exception& error) {
      why = error.what();
    }
    Console::WriteLine(step.FailureLine + why);
    // The console line without its "[Gateway] " tag.
    chosenStatistics_->CountHandOffFailure(step.FailureLine.substr(step.FailureLine.find(' ') + 1) + why);
    co_await SendToClientAsync(Packets::BuildLoginDenied(Packets::kDeniedCommunicationProblem));
  }

  // Ends whatever the session waits for: its time limit or the stop signal.
  void CancelWaits() {
    boost::system::error_code ignored;
    client_.cancel(ignored);
    pause_.cancel();
    for (auto& held : held_) held.Accepted.Connection.cancel(ignored);
  }

  // The client first, then every shard connection on its own; failures to close are ignored.
  void Close() {
    boost::system::error_code ignored;
    client_.close(ignored);
    for (auto& held : held_) held.Accepted.Connection.close(ignored);
  }

 private:
  // "203.0.113.7:5000", or "[2001:db8::7]:5000" for an IPv6 client.
  static std::string EndpointText(const tcp::endpoint& endpoint) {
    return HostText(endpoint.address()) + ":" + std::to_string(endpoint.port());
  }

  asio::awaitable<void> ReadHandshakeAsync() {
    // The shorter handshake first (it has usually arrived whole by now), then the rest of a longer one.
    constexpr std::size_t shortest = Packets::kPlainSeedLength + Packets::kLoginRequestLength;
    handshake_.resize(shortest);
    co_await ReadRestAsync(client_, handshake_);
    seedLength_ = Packets::SeedLength(handshake_[0]);
    handshake_.resize(seedLength_ + Packets::kLoginRequestLength);
    co_await ReadRestAsync(client_, std::span(handshake_).subspan(shortest));
  }

  // A packet the client's connection takes at once (the usual case) needs no time limit of its own; only
  // the part that has to wait is given ClientWrite.
  asio::awaitable<void> SendToClientAsync(std::span<const std::uint8_t> packet) {
    const std::size_t sent = SendWithoutWaiting(client_, packet);
    if (sent == packet.size()) co_return;
    deadline_.Limit(limits_.ClientWrite);
    co_await WriteAllAsync(client_, packet.subspan(sent));
  }

  // A one-byte read on a held connection, that drops the connection when it completes while the player
  // is still choosing. It is not awaited: a completion that comes after the choice, or after the
  // session, finds the watches ended and leaves everything alone.
  void WatchHeld(HeldShard& held) {
    held.Accepted.Connection.async_read_some(
        asio::buffer(held.Unexpected),
        [this, &held, alive = std::weak_ptr(alive_)](const boost::system::error_code& error, std::size_t) {
          if (!alive.lock() || !watching_ || error == asio::error::operation_aborted) return;
          Drop(held, error ? DropCause(error) : SentBeforeSelection(held.Unexpected[0]));
        });
  }

  // Reads the client's selection. Meanwhile a pending read on every held connection notices a shard that
  // closes it, breaks it or sends anything before the selection: that connection is of no more use and
  // is closed at once, and a player who picks its shard gets a renewed login straight away. Once the
  // selection is in, the watches end (their reads are cancelled, the connections untouched).
  asio::awaitable<void> AwaitSelectionAsync(Packets::ServerSelection& selection) {
    watching_ = true;
    for (auto& held : held_) {
      if (held.Dropped.empty()) WatchHeld(held);
    }
    boost::system::error_code error;
    try {
      co_await ReadExactAsync(client_, selection);
    } catch (const boost::system::system_error& failure) {
      error = failure.code();
    }
    watching_ = false;
    boost::system::error_code ignored;
    for (auto& held : held_) held.Accepted.Connection.cancel(ignored);
    if (error) throw boost::system::system_error(error);
  }

  static void Drop(HeldShard& held, std::string cause) {
    held.Dropped = std::move(cause);
    held.Hold.reset();
    boost::system::error_code ignored;
    held.Accepted.Connection.close(ignored);
    Console::WriteLine("[Gateway] Held login connection to " + held.Accepted.Shard->ShardName + " " + held.Dropped);
  }

  static std::string SentBeforeSelection(std::uint8_t byte) { return "sent 0x" + Hex(byte) + " before the selection"; }

  static std::string DropCause(const boost::system::error_code& error) {
    return error == asio::error::eof ? "closed" : "broke: " + error.message();
  }

  // A failed login waits before its answer once its address, or its account from there, has failed
  // too often: guessing through the appliance slows down to a trickle.
  asio::awaitable<void> PauseAfterFailureAsync(const std::string& account) {
    const auto delay = guards_.Throttle.CountFailure(address_, account);
    if (delay <= std::chrono::steady_clock::duration::zero()) co_return;
    registry_.Statistics().CountLoginThrottled(ThrottleReason::Failures);
    ReportThrottled("repeated failed logins; this one is answered after " +
                    std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(delay).count()) + " ms");
    pause_.expires_after(delay);
    co_await pause_.async_wait(asio::use_awaitable);
  }

  void ReportThrottled(const std::string& why) {
    const auto line =
        guards_.ThrottledLines.Take("[Gateway] Throttled a login from " + AddressText(address_) + ": " + why);
    if (line) Console::WriteLine(*line);
  }

  // Counts every held connection against the budget; one that the budget lets go (the oldest held
  // anywhere when it runs over) closes like a dropped one, without a line of its own.
  void HoldWithinBudget() {
    for (std::size_t i = 0; i < held_.size(); ++i) {
      if (!held_[i].Dropped.empty()) continue;
      held_[i].Hold = guards_.Held.Take(pause_.get_executor(), [this, alive = std::weak_ptr(alive_), i] {
        if (!alive.lock() || !held_[i].Hold) return;
        held_[i].Hold.reset();
        held_[i].Dropped = "was let go (CLIENT_MAX_HELD_CONNECTIONS)";
        boost::system::error_code ignored;
        held_[i].Accepted.Connection.close(ignored);
      });
    }
  }

  // Forwards the selection over the chosen shard's held connection and passes its answer to the client.
  // A connection found closed or broken before any byte of the answer (or while the player chose) gets
  // one renewed login; the session ends on any other failure.
  asio::awaitable<void> HandOffAsync(HeldShard& chosen, const Packets::ServerSelection& forwarded) {
    const RegisteredShard& shard = *chosen.Accepted.Shard;
    tcp::socket& connection = chosen.Accepted.Connection;
    BeginHandOffStep("[Gateway] Hand-off of " + endpoint_ + " to " + shard.ShardName + " failed: ", limits_.ShardRelay);
    // The answer as it arrives: a relay, or a login denied packet, usually whole in one read.
    Packets::ServerRelay answer{};
    std::size_t arrived = 0;
    std::string dropped = chosen.Dropped;
    if (dropped.empty()) {
      boost::system::error_code error;
      try {
        co_await WriteAllAsync(connection, forwarded);
        arrived = co_await ReadSomeAsync(connection, answer);
      } catch (const boost::system::system_error& failure) {
        error = failure.code();
      }
      if (error == asio::error::operation_aborted) throw boost::system::system_error(error);
      if (error) dropped = DropCause(error);
    }
    if (!dropped.empty()) {
      Console::WriteLine("[Gateway] Renewing login on " + shard.ShardName + ": its held connection " + dropped);
      if (!co_await RenewLoginAsync(chosen.Accepted)) co_return;
      BeginHandOffStep("[Gateway] Hand-off of " + endpoint_ + " to " + shard.ShardName + " failed: ",
                       limits_.ShardRelay);
      co_await WriteAllAsync(connection, forwarded);
      arrived = co_await ReadSomeAsync(connection, answer);
    }
    co_await PassAnswerAsync(connection, answer, arrived, shard);
  }

  // A new connection to the shard's login port that replays the client's handshake and must be answered
  // with a server list within the probe's time limit; it replaces the dropped one. Returns false when the
  // shard refused with its own login denied packet, which has then been passed to the client.
  asio::awaitable<bool> RenewLoginAsync(AcceptedShard& chosen) {
    const RegisteredShard& shard = *chosen.Shard;
    chosenStatistics_->CountRenewedLogin();
    BeginHandOffStep("[Gateway] Renewed login on " + shard.ShardName + " failed: ",
                     std::chrono::milliseconds(config_.ShardAuthTimeoutMs));
    boost::system::error_code ignored;
    chosen.Connection.close(ignored);
    const tcp::endpoint endpoint(shard.PublicIp, static_cast<std::uint16_t>(shard.LoginPort));
    chosen.Connection = OpenShardConnection(co_await asio::this_coro::executor, endpoint);
    const ShardAnswer answer = co_await ExchangeLoginAsync(chosen.Connection, endpoint, handshake_);
    if (answer.Id == Packets::kServerListId) {
      if (answer.Next) throw HandOffFailure("sent 0x" + Hex(*answer.Next) + " after its server list");
      Console::WriteLine("[Gateway] Renewed login on " + shard.ShardName + " accepted");
      co_return true;
    }
    if (answer.Id != Packets::kLoginDeniedId) {
      throw HandOffFailure("answered 0x" + Hex(answer.Id) + ", not a server list");
    }
    std::array<std::uint8_t, 2> denied{answer.Id, answer.Next.value_or(0)};
    if (!answer.Next) co_await ReadRestAsync(chosen.Connection, std::span(denied).subspan(1));
    Console::WriteLine("[Gateway] Renewed login on " + shard.ShardName + " refused: 82 " + Hex(denied[1]));
    chosenStatistics_->CountHandOffFailure("Renewed login refused: 82 " + Hex(denied[1]));
    handOff_.reset();
    co_await SendToClientAsync(denied);
    co_return false;
  }

  // The shard's answer to the selection, of which `arrived` bytes are in `answer`: a relay goes to the
  // client unchanged, and so does a login denied packet; anything else fails the hand-off.
  asio::awaitable<void> PassAnswerAsync(tcp::socket& connection, Packets::ServerRelay& answer, std::size_t arrived,
                                        const RegisteredShard& shard) {
    const std::uint8_t id = answer[0];
    if (id == Packets::kLoginDeniedId) {
      std::array<std::uint8_t, 2> denied{id, answer[1]};
      if (arrived < denied.size()) co_await ReadRestAsync(connection, std::span(denied).subspan(1));
      Console::WriteLine("[Gateway] Hand-off of " + endpoint_ + " to " + shard.ShardName + " refused: 82 " +
                         Hex(denied[1]));
      chosenStatistics_->CountHandOffFailure("Hand-off refused: 82 " + Hex(denied[1]));
      handOff_.reset();
      co_await SendToClientAsync(denied);
      co_return;
    }
    if (id != Packets::kServerRelayId) throw HandOffFailure("answered the selection with 0x" + Hex(id));
    const Packets::ServerRelay& relay = answer;
    co_await ReadRestAsync(connection, std::span(answer).subspan(arrived));
    Console::WriteLine(
        {"[Gateway] Handing off ", endpoint_, " -> ", shard.ShardName, " (", *Packets::RelayTarget(relay), ")"});
    handOff_.reset();
    co_await SendToClientAsync(relay);
    outcome_ = SessionOutcome::HandedOff;
  }

  void BeginHandOffStep(std::string failureLine, std::chrono::steady_clock::duration limit) {
    handOff_ = HandOffStep{std::move(failureLine), limit};
    deadline_.Limit(limit);
  }

  // One probe per live shard, all at once; results are taken in the live list's order. When a probe
  // fails as a whole the session ends, and the connections the other probes opened close with it.
  // A lone shard is probed in place; a large fan-out is spread over the session contexts,
  // kProbesPerContext or more to each, the first share staying on the session's own.
  asio::awaitable<void> ProbeAsync(const std::vector<std::shared_ptr<RegisteredShard>>& live) {
    Console::WriteTraceLine({"Waiting for ", std::to_string(live.size()), " shard auth tasks"});
    const std::chrono::milliseconds timeLimit(config_.ShardAuthTimeoutMs);
    std::vector<std::optional<AcceptedShard>> results;
    if (live.size() == 1) {
      results.push_back(co_await QueryShardAuthAsync(live.front(), handshake_, timeLimit, stop_));
    } else {
      results = co_await ProbeTogetherAsync(live, timeLimit);
    }
    Console::WriteTraceLine("Task.WhenAll completed");
    for (auto& result : results) {
      Console::WriteTraceLine(result ? "Result HasValue=True" : "Result HasValue=False");
      if (!result) continue;
      Console::WriteTraceLine({"Adding shard ", result->Shard->ShardName});
      held_.push_back({std::move(*result)});
      if (const auto sent = held_.back().Accepted.SentAfterList) Drop(held_.back(), SentBeforeSelection(*sent));
    }
  }

  asio::awaitable<std::vector<std::optional<AcceptedShard>>> ProbeTogetherAsync(
      const std::vector<std::shared_ptr<RegisteredShard>>& live, std::chrono::milliseconds timeLimit) {
    auto executor = co_await asio::this_coro::executor;
    const std::size_t contexts =
        std::clamp<std::size_t>(live.size() / kProbesPerContext, 1, place_.Contexts.Size());
    const std::size_t perContext = (live.size() + contexts - 1) / contexts;
    using Probe = decltype(asio::co_spawn(executor, ProbeHereAsync(live.front(), timeLimit), asio::deferred));
    std::vector<Probe> probes;
    probes.reserve(live.size());
    for (std::size_t i = 0; i < live.size(); ++i) {
      const std::size_t share = i / perContext;
      probes.push_back(asio::co_spawn(
          executor,
          share == 0 ? ProbeHereAsync(live[i], timeLimit)
                     : ProbeElsewhereAsync(place_.Contexts.At((place_.Home + share) % place_.Contexts.Size()),
                                           live[i], timeLimit),
          asio::deferred));
    }
    auto [order, failures, results] = co_await asio::experimental::make_parallel_group(std::move(probes))
                                          .async_wait(asio::experimental::wait_for_all(), asio::use_awaitable);
    for (const auto& failure : failures) {
      if (failure) std::rethrow_exception(failure);
    }
    co_return std::move(results);
  }

  // Starts the probe from a fresh handler, so that no probe finishes while the group is still starting.
  asio::awaitable<std::optional<AcceptedShard>> ProbeHereAsync(std::shared_ptr<RegisteredShard> shard,
                                                               std::chrono::milliseconds timeLimit) {
    co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
    co_return co_await QueryShardAuthAsync(std::move(shard), handshake_, timeLimit, stop_);
  }

  // Runs the probe on another context and brings an accepted shard's connection over to this session's
  // context, so that the held connection (its watch, a drop, a renewal) is touched by this session's
  // thread alone. The probe is not cancelled from here (RunOnAsync): it ends by itself on its time limit
  // or the stop signal, the only things that end a session while it probes.
  asio::awaitable<std::optional<AcceptedShard>> ProbeElsewhereAsync(asio::io_context& context,
                                                                    std::shared_ptr<RegisteredShard> shard,
                                                                    std::chrono::milliseconds timeLimit) {
    auto detached = co_await RunOnAsync(context.get_executor(),
                                        ProbeAndDetachAsync(std::move(shard), handshake_, timeLimit, stop_));
    if (!detached) co_return std::nullopt;
    co_return detached->Attach(co_await asio::this_coro::executor);
  }

  // The probe's last step on its own context: an accepted shard's connection leaves that context.
  static asio::awaitable<std::optional<DetachedShard>> ProbeAndDetachAsync(std::shared_ptr<RegisteredShard> shard,
                                                                          std::span<const std::uint8_t> handshake,
                                                                          std::chrono::milliseconds timeLimit,
                                                                          StopSignal& stop) {
    auto accepted = co_await QueryShardAuthAsync(std::move(shard), handshake, timeLimit, stop);
    if (!accepted) co_return std::nullopt;
    co_return DetachedShard(std::move(*accepted));
  }

  tcp::socket client_;
  asio::ip::address address_;
  std::string endpoint_;
  const ProxyConfig& config_;
  ShardRegistry& registry_;
  StopSignal& stop_;
  SessionPlace place_;
  SessionGuards guards_;
  SessionLimits limits_;
  asio::steady_timer pause_;  // a failed login's wait before its answer
  StepDeadline deadline_;
  StopSignal::Subscription stopping_;
  std::size_t seedLength_ = 0;
  Packets::Bytes handshake_;
  std::vector<HeldShard> held_;
  std::optional<HandOffStep> handOff_;
  SessionOutcome outcome_ = SessionOutcome::EndedEarly;
  std::shared_ptr<ShardStatistics> chosenStatistics_;
  bool watching_ = false;  // the held connections are watched while the player chooses
  // Ends with the session: work posted to it from elsewhere finds it gone.
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace

asio::awaitable<void> HandleClientSessionAsync(tcp::socket client, tcp::endpoint clientEndpoint,
                                               const ProxyConfig& config, ShardRegistry& registry, StopSignal& stop,
                                               SessionPlace place, SessionGuards guards, SessionLimits limits) {
  ClientLoginSession session(std::move(client), clientEndpoint, config, registry, stop, place, guards, limits,
                             co_await asio::this_coro::executor);
  ApplianceStatistics& statistics = registry.Statistics();
  statistics.CountSessionStarted();
  std::exception_ptr failure;
  try {
    co_await session.RunAsync();
  } catch (const std::exception&) {
    // Client gone, shard gone, a time limit or the stop signal: the session ends without a word, unless
    // the client had already chosen its shard (and the appliance is not stopping).
    failure = std::current_exception();
  }
  if (failure && session.HandingOff() && !stop.Fired()) {
    try {
      co_await session.ReportFailedHandOffAsync(failure);
    } catch (const std::exception&) {
      // The client is gone too.
    }
  }
  session.Close();
  statistics.CountSessionEnded(session.Outcome());
}

}  // namespace corvith
