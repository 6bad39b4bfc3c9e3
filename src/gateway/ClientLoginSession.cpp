#include "gateway/ClientLoginSession.h"

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/deferred.hpp>
#include <boost/asio/experimental/parallel_group.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <vector>

#include "common/Console.h"
#include "common/IoContextPool.h"
#include "config/ProxyConfig.h"
#include "federation/ShardRegistry.h"
#include "gateway/FirstToFinish.h"
#include "gateway/ReadExactAsync.h"
#include "gateway/ShardAuthProbe.h"
#include "gateway/StepDeadline.h"
#include "gateway/UoLoginPackets.h"

namespace corvith {

namespace asio = boost::asio;
using asio::ip::tcp;
namespace Packets = UoLoginPackets;

namespace {

// Probes of one session share a thread up to this many; a larger fan-out spreads over more threads.
constexpr std::size_t kProbesPerContext = 8;

// No-delay on, and the 10 s receive and send time-outs of a login connection (these bound blocking
// calls only; the session's own waits are bounded by SessionLimits).
void SetClientOptions(tcp::socket& client) {
  client.set_option(tcp::no_delay(true));
  const timeval tenSeconds{10, 0};
  for (int option : {SO_RCVTIMEO, SO_SNDTIMEO}) {
    if (::setsockopt(client.native_handle(), SOL_SOCKET, option, &tenSeconds, sizeof tenSeconds) != 0) {
      throw boost::system::system_error(errno, boost::system::system_category(), "setsockopt");
    }
  }
}

asio::awaitable<void> WriteAsync(tcp::socket& connection, std::span<const std::uint8_t> bytes) {
  co_await asio::async_write(connection, asio::buffer(bytes.data(), bytes.size()), asio::use_awaitable);
}

std::string Hex(std::uint8_t byte) {
  char text[3];
  std::snprintf(text, sizeof text, "%02X", byte);
  return text;
}

class ClientLoginSession {
 public:
  ClientLoginSession(tcp::socket client, const ProxyConfig& config, ShardRegistry& registry, StopSignal& stop,
                     const SessionPlace& place, const SessionLimits& limits, const asio::any_io_executor& executor)
      : client_(std::move(client)),
        config_(config),
        registry_(registry),
        stop_(stop),
        place_(place),
        limits_(limits),
        deadline_(executor) {}

  // Ends the session, through a timed_out failure, once the current step has taken too long.
  asio::awaitable<void> WatchAsync() { return deadline_.WatchAsync(); }

  asio::awaitable<void> RunAsync() {
    SetClientOptions(client_);
    endpoint_ = EndpointText(client_.remote_endpoint());
    deadline_.Limit(limits_.LoginRequest);
    co_await ReadHandshakeAsync();
    Console::WriteLine("Login Connection: " + endpoint_);
    Console::WriteLine("[Gateway] Login Connection: " + endpoint_);
    const std::uint8_t loginId = handshake_[seedLength_];
    if (loginId != Packets::kLoginRequestId) {
      Console::WriteLine("[Gateway] Dropped invalid login packet 0x" + Hex(loginId) + " from " + endpoint_);
      co_return;
    }

    const auto live = registry_.GetActiveShards();
    if (live.empty()) {
      co_await SendToClientAsync(Packets::BuildLoginDenied(Packets::kDeniedNoShardLive));
      co_return;
    }
    // Every probe has its own time limit.
    deadline_.Lift();
    co_await ProbeAsync(live);
    if (accepted_.empty()) {
      co_await SendToClientAsync(Packets::BuildLoginDenied(Packets::kDeniedNoShardAccepted));
      co_return;
    }
    std::vector<std::shared_ptr<RegisteredShard>> shown;
    for (const auto& shard : accepted_) shown.push_back(shard.Shard);
    co_await SendToClientAsync(Packets::BuildServerList(shown));

    Packets::ServerSelection selection{};
    deadline_.Limit(limits_.ServerListChoice);
    co_await ReadExactAsync(client_, selection);
    const auto index =
        Packets::SelectedIndex(selection, std::min(accepted_.size(), Packets::kMaxServerListEntries));
    if (!index) co_return;
    AcceptedShard& chosen = accepted_[*index];
    const RegisteredShard& shard = *chosen.Shard;
    Console::WriteLine("[Gateway] Selected shard: " + shard.ShardName + " " + shard.PublicIp.to_string() + ":" +
                       std::to_string(shard.GamePort));

    const auto forwarded = Packets::SelectionForShard(selection);
    Packets::ServerRelay relay{};
    deadline_.Limit(limits_.ShardRelay);
    co_await WriteAsync(chosen.Connection, forwarded);
    co_await ReadExactAsync(chosen.Connection, relay);
    const auto target = Packets::RelayTarget(relay);
    if (!target) co_return;
    Console::WriteLine("[Gateway] Handing off " + endpoint_ + " -> " + shard.ShardName + " (" + *target + ")");
    co_await SendToClientAsync(relay);
  }

  // The client first, then every shard connection on its own; failures to close are ignored.
  void Close() {
    boost::system::error_code ignored;
    client_.close(ignored);
    for (auto& shard : accepted_) shard.Connection.close(ignored);
  }

 private:
  static std::string EndpointText(const tcp::endpoint& endpoint) {
    return endpoint.address().to_string() + ":" + std::to_string(endpoint.port());
  }

  asio::awaitable<void> ReadHandshakeAsync() {
    std::array<std::uint8_t, 1> first{};
    co_await ReadExactAsync(client_, first);
    seedLength_ = Packets::SeedLength(first[0]);
    handshake_.resize(seedLength_ + Packets::kLoginRequestLength);
    handshake_[0] = first[0];
    co_await ReadExactAsync(client_, std::span(handshake_).subspan(1));
  }

  asio::awaitable<void> SendToClientAsync(std::span<const std::uint8_t> packet) {
    deadline_.Limit(limits_.ClientWrite);
    co_await WriteAsync(client_, packet);
  }

  // One probe per live shard, all at once; results are taken in the live list's order. When a probe
  // fails as a whole the session ends, and the connections the other probes opened close with it.
  // A large fan-out is spread over the session contexts, kProbesPerContext or more to each, the first
  // share staying on the session's own.
  asio::awaitable<void> ProbeAsync(const std::vector<std::shared_ptr<RegisteredShard>>& live) {
    Console::WriteLine("Waiting for " + std::to_string(live.size()) + " shard auth tasks");
    auto executor = co_await asio::this_coro::executor;
    const std::chrono::milliseconds timeLimit(config_.ShardAuthTimeoutMs);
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
    Console::WriteLine("Task.WhenAll completed");
    for (auto& result : results) {
      Console::WriteLine(result ? "Result HasValue=True" : "Result HasValue=False");
      if (!result) continue;
      Console::WriteLine("Adding shard " + result->Shard->ShardName);
      accepted_.push_back(std::move(*result));
    }
  }

  // Starts the probe from a fresh handler, so that no probe finishes while the group is still starting.
  asio::awaitable<std::optional<AcceptedShard>> ProbeHereAsync(std::shared_ptr<RegisteredShard> shard,
                                                               std::chrono::milliseconds timeLimit) {
    co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
    co_return co_await QueryShardAuthAsync(std::move(shard), handshake_, timeLimit, stop_);
  }

  // Runs the probe on another context; its connection stays there and serves this session from afar.
  // The probe is not cancelled from here, as cancellation must not cross threads: it ends by itself on
  // its time limit or the stop signal, the only things that end a session while it probes.
  asio::awaitable<std::optional<AcceptedShard>> ProbeElsewhereAsync(asio::io_context& context,
                                                                    std::shared_ptr<RegisteredShard> shard,
                                                                    std::chrono::milliseconds timeLimit) {
    co_return co_await asio::co_spawn(context, QueryShardAuthAsync(std::move(shard), handshake_, timeLimit, stop_),
                                      asio::bind_cancellation_slot(asio::cancellation_slot(), asio::use_awaitable));
  }

  tcp::socket client_;
  const ProxyConfig& config_;
  ShardRegistry& registry_;
  StopSignal& stop_;
  SessionPlace place_;
  SessionLimits limits_;
  StepDeadline deadline_;
  std::string endpoint_;
  std::size_t seedLength_ = 0;
  Packets::Bytes handshake_;
  std::vector<AcceptedShard> accepted_;
};

}  // namespace

asio::awaitable<void> HandleClientSessionAsync(tcp::socket client, const ProxyConfig& config, ShardRegistry& registry,
                                               StopSignal& stop, SessionPlace place, SessionLimits limits) {
  ClientLoginSession session(std::move(client), config, registry, stop, place, limits,
                             co_await asio::this_coro::executor);
  try {
    std::vector<asio::awaitable<void>> contenders;
    contenders.push_back(session.RunAsync());
    contenders.push_back(session.WatchAsync());
    contenders.push_back(stop.WaitAsync());
    co_await FirstToFinishAsync(std::move(contenders));
  } catch (const std::exception&) {
    // Client gone, shard gone, a time limit or the stop signal: the session ends without a word.
  }
  session.Close();
}

}  // namespace corvith
