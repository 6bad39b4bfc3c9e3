#include "console/StatisticsEndpoints.h"

#include <cstdio>
#include <limits>

#include "common/ServiceHealth.h"
#include "common/Text.h"
#include "config/ProxyConfig.h"
#include "console/ApiResults.h"
#include "console/FailureText.h"
#include "console/FederationSnapshot.h"
#include "console/MetricsAccess.h"
#include "console/MetricsExposition.h"
#include "console/PrometheusText.h"
#include "console/RequestContext.h"
#include "console/ShardHints.h"
#include "console/ShardState.h"
#include "console/StatisticsContracts.h"

namespace corvith::StatisticsEndpoints {
namespace {

using boost::asio::awaitable;

// The values are positional and must follow the field order of ProbeOutcomesDto: two swapped
// counts would still compile and be reported under the wrong name.
ProbeOutcomesDto Outcomes(const ShardCounts& counts) {
  return {counts.Count(ProbeOutcome::Accepted), counts.Count(ProbeOutcome::Denied),
          counts.Count(ProbeOutcome::TimedOut), counts.Count(ProbeOutcome::Unreachable),
          counts.Count(ProbeOutcome::Closed),   counts.Count(ProbeOutcome::BadAnswer)};
}

// "2.5 ms", "1 s", "over 5 s"; null without round trips.
NullableText LatencyText(const LatencyCounts& latency, double fraction) {
  // The bound is in seconds: 0.0025 falls below 1 and prints as "2.5 ms", while exactly 1 fails
  // that test and prints as "1 s".
  const auto bound = latency.Quantile(fraction);
  if (!bound) return std::nullopt;
  char text[32];
  // Infinity means the quantile lies past the last finite bound, so the text names that bound
  // instead. This test has to come first, or the last branch would print "inf s".
  if (*bound == std::numeric_limits<double>::infinity()) {
    std::snprintf(text, sizeof text, "over %g s", kProbeLatencyBounds.back());
  } else if (*bound < 1) {
    std::snprintf(text, sizeof text, "%g ms", *bound * 1000);
  } else {
    std::snprintf(text, sizeof text, "%g s", *bound);
  }
  return std::string(text);
}

ShardStatisticsDto ShardFigures(const ShardSnapshot& shard, const FederationSnapshot& snapshot, bool withHistory) {
  const ShardCredential& credential = shard.Credential;
  // Worked out once and passed to both the State field and ShardHints::For, so the hints always
  // belong to the state that is shown.
  const std::string_view state = ShardState::Of(shard, snapshot);
  // Designated initialisers must keep the declaration order of ShardStatisticsDto. Heartbeat
  // counts come from the Total counters, while probe, latency and hand-off figures cover the last
  // hour.
  ShardStatisticsDto dto{.ShardId = shard.ShardId,
                         .ShardName = credential.ShardName,
                         .Enabled = credential.Enabled,
                         .Online = shard.Online,
                         .State = std::string(state),
                         .FrameForm = FrameFormText(shard.LastFrameForm),
                         .LastHeartbeatUtc = credential.LastHeartbeatUtc,
                         .FailedProbesLastHour = shard.LastHour.FailedProbes(),
                         .Players = shard.Players,
                         .LoadPercent = shard.LoadPercent,
                         .PublicAddress = credential.PublicIp,
                         .LoginPort = credential.LoginPort,
                         .GamePort = credential.GamePort,
                         .EmulatorType = credential.EmulatorType,
                         .Era = credential.Era,
                         .Ruleset = credential.Ruleset,
                         .Website = credential.Website,
                         .Discord = credential.Discord,
                         .Description = credential.Description,
                         .ProbesLastHour = Outcomes(shard.LastHour),
                         .LatencyP50 = LatencyText(shard.LastHour.Latency, 0.5),
                         .LatencyP95 = LatencyText(shard.LastHour.Latency, 0.95),
                         .ChosenLastHour = shard.LastHour.Chosen,
                         .HandOffFailuresLastHour = shard.LastHour.HandOffFailures,
                         .HeartbeatsAccepted = shard.Total.HeartbeatsAccepted,
                         .HeartbeatsRefused = shard.Total.HeartbeatsRefused,
                         .Hints = ShardHints::For(shard, state, snapshot.PublicHost)};
  // Text and time are set together, so a shard without a recorded failure keeps the defaults of
  // both. The failure text goes through FailureText::Plain; the refusal text below is passed on as
  // stored.
  if (shard.LastFailure) {
    dto.LastFailure = FailureText::Plain(shard.LastFailure->Text);
    dto.LastFailureUtc = shard.LastFailure->When;
  }
  if (shard.LastRefusal) {
    dto.LastRefusal = shard.LastRefusal->Text;
    dto.LastRefusalUtc = shard.LastRefusal->When;
  }
  // Without history the list stays empty, which keeps the row small.
  if (!withHistory) return dto;
  for (const auto& sample : shard.History) {
    dto.History.push_back({sample.When, sample.Online, sample.Players, sample.LoadPercent});
  }
  return dto;
}

// The player history goes only with the shard named by `historyOf` (ignoring case), whose details are open:
// the pages refresh every few seconds.
StatisticsResponse Figures(const FederationSnapshot& snapshot, const std::optional<std::string>& historyOf) {
  // The fields not named here start at their defaults and are added up in the two loops below.
  StatisticsResponse response{.AuthorisedShards = static_cast<std::int32_t>(snapshot.Shards.size()),
                              .HandedOffLastHour = snapshot.LastHour.Count(SessionOutcome::HandedOff),
                              .SessionsInProgress = snapshot.SessionsInProgress,
                              .StartedUtc = snapshot.StartTime};
  // Failed logins are the sum of these five outcomes. An outcome missing from the list is not
  // counted, so a new kind of failure has to be added here.
  for (const SessionOutcome failed : {SessionOutcome::BadInput, SessionOutcome::DeniedNoShardLive,
                                      SessionOutcome::DeniedNoneAccepting, SessionOutcome::AbandonedAtList,
                                      SessionOutcome::HandOffFailed}) {
    response.FailedLoginsLastHour += snapshot.LastHour.Count(failed);
  }
  for (const auto& shard : snapshot.Shards) {
    // Counts the failed probes of every authorised shard, live or not, unlike the player total
    // below.
    response.FailedProbesLastHour += shard.LastHour.FailedProbes();
    // The null test comes first: without a `history` parameter there is nothing to compare and no
    // row carries history.
    const bool withHistory = historyOf && Text::EqualsIgnoreCase(*historyOf, shard.ShardId);
    // The reference points into the vector and is good only until the next emplace_back, so it
    // must not be kept beyond this pass.
    ShardStatisticsDto& figures = response.Shards.emplace_back(ShardFigures(shard, snapshot, withHistory));
    // The strip counts what the rows show: a revoked shard is not live here, even before its next frame
    // takes it off the list.
    if (*figures.State == ShardState::kOnline || *figures.State == ShardState::kWarning) {
      // With an online shard of 10 players, a warning one of 5 and a third in another state with
      // 7, this gives 2 live shards and 15 players, while AuthorisedShards is 3.
      response.LiveShards += 1;
      response.PlayersNow += shard.Players;
    }
  }
  return response;
}

awaitable<FederationSnapshot> TakeSnapshotAsync(RequestContext& context) {
  WebServices& services = context.Services;
  co_return co_await services.Work.RunAsync(
      [&services] { return FederationSnapshot::Take(services.Config, services.Keys, services.Registry); });
}

}  // namespace

void MapStatisticsEndpoints(RouteTable& routes) {
  routes.Add({"GET", "/metrics", RouteAccess::Open, DeniedAnswer::StatusCodes,
              [](RequestContext& context) -> awaitable<HttpResponse> {
                if (!MetricsAccess::MayRead(context.Request, context.Services.Config.MetricsToken)) {
                  co_return HttpResponse::Empty(403);
                }
                const FederationSnapshot snapshot = co_await TakeSnapshotAsync(context);
                co_return Results::File(
                    MetricsExposition::Write(snapshot, context.Services.Requests, context.Services.Version,
                                             context.Services.Health.DatabaseState()),
                    PrometheusTextWriter::kContentType);
              }});
  // HEAD too, as some load balancers check with it.
  for (const char* method : {"GET", "HEAD"}) {
    routes.Add({method, "/healthz", RouteAccess::Open, DeniedAnswer::StatusCodes,
                [](RequestContext& context) -> awaitable<HttpResponse> {
                  // Degraded stays 200: logins and heartbeats go on without the database, so a load
                  // balancer must keep sending players here.
                  const ServiceHealth& health = context.Services.Health;
                  const bool healthy = health.Healthy();
                  co_return HttpResponse{healthy ? 200 : 503,
                                         {{"Content-Type", "text/plain; charset=utf-8"}, {"Cache-Control", "no-store"}},
                                         !healthy ? "unavailable" : health.Degraded() ? "degraded" : "ok"};
                }});
  }
  routes.Add({"GET", "/api/statistics", RouteAccess::SignedIn, DeniedAnswer::StatusCodes,
              [](RequestContext& context) -> awaitable<HttpResponse> {
                co_return Results::Json(
                    Figures(co_await TakeSnapshotAsync(context), context.Request.QueryParameter("history")));
              }});
}

}  // namespace corvith::StatisticsEndpoints
