// The appliance on PostgreSQL (DATABASE_URL set), each figure beside a baseline from the same run:
// - accepted heartbeats/s from 64 concurrent bridges against the floor: a plain libpq loop doing one
//   upsert per heartbeat of the live registry's row shape (a copy of its table, with its change
//   notification) on the same database, over as many sessions as the appliance used for its writes;
//   goal >= 0.7 times the floor;
// - full login p50 with DATABASE_URL against the same appliance on its files, one login of each in
//   turn: the login path reads only memory, so the goal is <= 1.05 times;
// - a console sign-in and a signed-in GET /api/shards with PostgreSQL against the files (no goal).
// Heartbeat and floor run in alternating slices, so a load that comes and goes weighs on both alike.
//
// Environment: BENCH_SERVER_CPUS ("0,1") places the appliances and PostgreSQL on those CPUs; the
// bridges, clients and fake shards run anywhere. BENCH_APPLIANCE_BINARY runs another build.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <numeric>
#include <optional>
#include <regex>
#include <thread>
#include <vector>

#include "InTurn.h"
#include "ServerCpus.h"
#include "fixtures/ApplianceProcess.h"
#include "fixtures/BridgeClient.h"
#include "fixtures/FakeGameClient.h"
#include "fixtures/FakeShardServer.h"
#include "fixtures/HttpClient.h"
#include "fixtures/PostgresServer.h"
#include "postgres/PgConnection.h"

namespace {

using namespace corvith;
using namespace corvith::testing;
using Steady = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr int kShards = 200;
constexpr int kBridges = 64;
constexpr int kSlices = 3;  // of each, in turn
constexpr auto kSlice = 3s;
constexpr double kHeartbeatGoal = 0.70;
constexpr double kLoginGoal = 1.05;
constexpr int kLogins = 400;
constexpr const char* kPassword = "bench admin password";


double Median(std::vector<double> samples) {
  std::sort(samples.begin(), samples.end());
  return samples[samples.size() / 2];
}

// Each contender's median of `count` runs in turn, after `warmUp` untimed rounds.
std::vector<double> MediansInTurn(int count, int warmUp, const std::vector<std::function<void()>>& contenders) {
  std::vector<double> medians;
  for (auto& taken : TimeInTurn(count, warmUp, contenders)) medians.push_back(Median(std::move(taken)));
  return medians;
}

std::unique_ptr<ApplianceProcess> StartAppliance(const Environment& variables) {
  ApplianceProcess::Options options{.Variables = variables};
  // One client address makes every login: no login throttle.
  options.Variables.try_emplace("CLIENT_LOGIN_BURST", "2000000000");
  options.Variables.try_emplace("CLIENT_LOGINS_PER_MINUTE", "2000000000");
  if (const char* binary = std::getenv("BENCH_APPLIANCE_BINARY")) options.Binary = binary;
  const OnServerCpus placed;
  auto appliance = std::make_unique<ApplianceProcess>(std::move(options));
  if (!appliance->WaitUntilReady(60s))
    throw std::runtime_error("The appliance did not start:\n" + appliance->Output() + appliance->Errors());
  return appliance;
}

// The first SuperAdmin, made with the token the appliance announced, signed in on `console`.
void SetUpAdmin(const ApplianceProcess& appliance, HttpClient& console) {
  std::smatch token;
  const std::string output = appliance.Output();
  if (!std::regex_search(output, token, std::regex("Setup Token: ([0-9A-F-]{14})")))
    throw std::runtime_error("No setup token announced");
  const std::string credentials = R"("username":"admin","password":")" + std::string(kPassword) + "\"";
  if (console.Post("/api/setup", "{" + credentials + R"(,"setupToken":")" + token[1].str() + "\"}").Status != 200 ||
      console.Post("/api/login", "{" + credentials + "}").Status != 200)
    throw std::runtime_error("Cannot set up the console");
}

std::string Authorise(HttpClient& console, const std::string& id, const std::string& name) {
  const auto answer = console.Post("/api/shards", R"({"shardId":")" + id + R"(","shardName":")" + name + "\"}");
  std::smatch key;
  if (answer.Status != 200 || !std::regex_search(answer.Body, key, std::regex(R"re("secretKey":"([0-9A-F]{64})")re")))
    throw std::runtime_error("Cannot authorise " + id + ": " + answer.Body);
  return key[1].str();
}

// Runs `work(worker)` on `workers` threads until `length` has passed; returns the count of successes per second.
double RatePerSecond(int workers, Steady::duration length, const std::function<bool(int worker, int round)>& work,
                     std::atomic<int>& failures) {
  std::atomic<long> done = 0;
  const auto start = Steady::now();
  std::vector<std::thread> threads;
  for (int w = 0; w < workers; ++w) {
    threads.emplace_back([&, w] {
      for (int round = 0; Steady::now() - start < length; ++round) {
        if (work(w, round))
          ++done;
        else
          ++failures;
      }
    });
  }
  for (auto& thread : threads) thread.join();
  return static_cast<double>(done) / std::chrono::duration<double>(Steady::now() - start).count();
}

struct HeartbeatFigures {
  double Appliance = 0, Floor = 0;
  int Sessions = 0;
  bool Failed = false;
};

HeartbeatFigures Heartbeats(PostgresServer& server) {
  const std::string database = server.CreateDatabase();
  auto appliance = StartAppliance({{"DATABASE_URL", database}});
  HttpClient console(appliance->WebPort());
  SetUpAdmin(*appliance, console);
  std::vector<BridgeFrame> frames;
  for (int i = 0; i < kShards; ++i) {
    const std::string id = "shard-" + std::to_string(i), name = "Bench Shard " + std::to_string(i);
    frames.push_back({.ShardId = id, .ShardName = name, .Signature = SignRegistration(Authorise(console, id, name), id, name)});
  }

  // The floor's table: the live registry's columns, keys, checks and change notification.
  PgConnection setup(database);
  setup.Exec("CREATE TABLE floor_live_shards (LIKE live_shards INCLUDING ALL)");
  setup.Exec(
      "CREATE TRIGGER floor_live_shards_changed AFTER INSERT OR UPDATE OR DELETE ON floor_live_shards FOR EACH ROW "
      "EXECUTE FUNCTION corvith_notify_change('corvith_floor_live_shards', 'shard_id')");
  constexpr const char* kUpsert =
      "INSERT INTO floor_live_shards (shard_id, shard_id_key, shard_name, public_ip, login_port, game_port, "
      "load_percent, current_players, time_zone, is_federated, frame_form, accepted_utc, accepted_by) "
      "VALUES ($1, upper($1), $2, $3, $4, $5, $6, $7, $8, $9, 'legacy', now(), 'floor') "
      "ON CONFLICT (shard_id_key) DO UPDATE SET shard_id = EXCLUDED.shard_id, shard_name = EXCLUDED.shard_name, "
      "public_ip = EXCLUDED.public_ip, login_port = EXCLUDED.login_port, game_port = EXCLUDED.game_port, "
      "load_percent = EXCLUDED.load_percent, current_players = EXCLUDED.current_players, "
      "time_zone = EXCLUDED.time_zone, is_federated = EXCLUDED.is_federated, frame_form = EXCLUDED.frame_form, "
      "accepted_utc = EXCLUDED.accepted_utc, accepted_by = EXCLUDED.accepted_by";

  HeartbeatFigures figures;
  std::atomic<int> failures = 0;
  const BridgeClient bridge(appliance->RegistrationPort());
  auto heartbeat = [&](int worker, int round) {
    return bridge.Register(frames[static_cast<std::size_t>(worker + round * kBridges) % frames.size()]) == "OK";
  };
  std::vector<double> applianceRates, floorRates;
  for (int slice = 0; slice < kSlices; ++slice) {
    applianceRates.push_back(RatePerSecond(kBridges, kSlice, heartbeat, failures));
    if (slice == 0) {
      // The sessions the appliance wrote its live records on: the floor gets as many.
      const auto used = setup.Exec(
          "SELECT count(*) FROM pg_stat_activity WHERE datname = current_database() AND query LIKE '%live_shards%' "
          "AND pid <> pg_backend_pid()");
      figures.Sessions = std::max<int>(1, static_cast<int>(used.Int64(0, 0)));
    }
    std::vector<std::unique_ptr<PgConnection>> sessions;
    for (int s = 0; s < figures.Sessions; ++s) sessions.push_back(std::make_unique<PgConnection>(database));
    floorRates.push_back(RatePerSecond(
        figures.Sessions, kSlice,
        [&](int worker, int round) {
          const BridgeFrame& frame = frames[static_cast<std::size_t>(worker + round * figures.Sessions) % frames.size()];
          sessions[static_cast<std::size_t>(worker)]->Exec(
              kUpsert, {frame.ShardId, frame.ShardName, frame.PublicIp, std::to_string(frame.LoginPort),
                        std::to_string(frame.GamePort), std::to_string(frame.LoadPercent),
                        std::to_string(frame.CurrentPlayers), std::to_string(frame.TimeZone), "true"});
          return true;
        },
        failures));
  }
  figures.Appliance = std::accumulate(applianceRates.begin(), applianceRates.end(), 0.0) / kSlices;
  figures.Floor = std::accumulate(floorRates.begin(), floorRates.end(), 0.0) / kSlices;
  figures.Failed = failures > 0;
  appliance->Interrupt();
  appliance->WaitForExit(30s);
  return figures;
}

// An appliance with one live shard, set up through its console.
struct ConsoleAppliance {
  explicit ConsoleAppliance(const Environment& variables)
      : Process(StartAppliance(variables)), Console(Process->WebPort()) {
    SetUpAdmin(*Process, Console);
    BridgeFrame frame{.ShardId = "live", .ShardName = "Live Shard"};
    frame.LoginPort = Shard.Port();
    frame.Signature = SignRegistration(Authorise(Console, frame.ShardId, frame.ShardName), frame.ShardId, frame.ShardName);
    if (BridgeClient(Process->RegistrationPort()).Register(frame) != "OK") throw std::runtime_error("shard not live");
  }

  FakeShardServer Shard;
  std::unique_ptr<ApplianceProcess> Process;
  HttpClient Console;
};

}  // namespace

int main() {
  try {
    std::optional<PostgresServer> server;
    {
      const OnServerCpus placed;
      server.emplace();
    }
    const HeartbeatFigures heartbeats = Heartbeats(*server);
    const double heartbeatRatio = heartbeats.Appliance / heartbeats.Floor;

    ConsoleAppliance files({}), database({{"DATABASE_URL", server->CreateDatabase()}});
    const auto logins = MediansInTurn(kLogins, 20, {[&] { FakeGameClient(files.Process->ClientPort()).FullLogin(0); },
                                                    [&] { FakeGameClient(database.Process->ClientPort()).FullLogin(0); }});
    const double loginRatio = logins[1] / logins[0];
    HttpClient filesReader(files.Process->WebPort()), databaseReader(database.Process->WebPort());
    auto signIn = [](HttpClient& client) {
      client.ClearCookies();
      if (client.Post("/api/login", R"({"username":"admin","password":")" + std::string(kPassword) + "\"}").Status != 200)
        throw std::runtime_error("sign-in failed");
    };
    const auto signIns = MediansInTurn(5, 1, {[&] { signIn(filesReader); }, [&] { signIn(databaseReader); }});
    auto listShards = [](HttpClient& client) {
      if (client.Get("/api/shards").Status != 200) throw std::runtime_error("GET /api/shards failed");
    };
    const auto lists = MediansInTurn(300, 20, {[&] { listShards(filesReader); }, [&] { listShards(databaseReader); }});

    std::printf("shared_database_bench: PostgreSQL 15 and the appliances on %d CPUs, %d shards, %d bridges, "
                "%d slices of %lld s each in turn\n",
                ServerCpuCount(), kShards, kBridges, kSlices, static_cast<long long>(kSlice.count()));
    std::printf("  accepted heartbeats/s   %9.1f   libpq upsert floor/s (%d sessions) %9.1f   ratio %.2f (goal >= %.2f)%s\n",
                heartbeats.Appliance, heartbeats.Sessions, heartbeats.Floor, heartbeatRatio, kHeartbeatGoal,
                heartbeatRatio >= kHeartbeatGoal ? "" : "  MISSED");
    std::printf("  full login p50          %9.3f ms with DATABASE_URL   %9.3f ms on files   ratio %.3f (goal <= %.2f)%s\n",
                logins[1], logins[0], loginRatio, kLoginGoal, loginRatio <= kLoginGoal ? "" : "  MISSED");
    std::printf("  console sign-in p50     %9.1f ms with DATABASE_URL   %9.1f ms on files   ratio %.2f (no goal)\n",
                signIns[1], signIns[0], signIns[1] / signIns[0]);
    std::printf("  GET /api/shards p50     %9.3f ms with DATABASE_URL   %9.3f ms on files   ratio %.2f (no goal)\n",
                lists[1], lists[0], lists[1] / lists[0]);
    if (heartbeats.Failed) std::printf("  some heartbeats were not answered OK\n");
    files.Process->Interrupt();
    database.Process->Interrupt();
    return heartbeats.Failed || heartbeatRatio < kHeartbeatGoal || loginRatio > kLoginGoal ? 1 : 0;
  } catch (const std::exception& error) {
    std::fprintf(stderr, "shared_database_bench: %s\n", error.what());
    return 1;
  }
}
