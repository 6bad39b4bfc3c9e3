#include "host/SharedStateStores.h"

#include <atomic>
#include <memory>

#include "common/Console.h"
#include "common/ServiceHealth.h"
#include "postgres/PgSessionKey.h"
#include "postgres/SchemaMigrations.h"

namespace corvith {
namespace {

// `reached` is set once the appliance has started on the database: before that, a failure stops the
// start instead (there is no live list yet to serve from).
PgDatabase::Options WatchedBy(ServiceHealth& health, const std::string& databaseUrl, const std::atomic<bool>& reached) {
  PgDatabase::Options options;
  const std::string place = PgConnection::Describe(databaseUrl);
  // A loss left unsaid during the start leaves its return unsaid too: the console tells both or neither.
  auto lossTold = std::make_shared<std::atomic<bool>>(false);
  options.Lost = [&health, &reached, place, lossTold](const std::string& reason) {
    if (!reached.load()) return;
    health.SetDatabase(ServiceHealth::Database::Unreachable);
    lossTold->store(true);
    Console::WriteLine("[Database] Lost the shared database " + place + " (" + reason +
                       "). Logins and heartbeats go on; console changes wait until it is back.");
  };
  options.Back = [&health, place, lossTold] {
    health.SetDatabase(ServiceHealth::Database::Reachable);
    if (lossTold->exchange(false)) Console::WriteLine("[Database] The shared database " + place + " is back.");
  };
  return options;
}

}  // namespace

SharedStateStores::SharedStateStores(const std::string& databaseUrl, ServiceHealth& health, StopSignal& stop)
    : databaseUrl_(databaseUrl),
      stop_(stop),
      database_(databaseUrl, WatchedBy(health, databaseUrl, reached_)),
      keys_(database_, PgKeyStore::DefaultProcessName()),
      users_(database_, databaseUrl, stop),
      setupToken_(database_),
      turn_(databaseUrl),
      history_(database_) {
  const std::vector<int> applied =
      database_.RunForStore([](PgConnection& connection) { return SchemaMigrations::Apply(connection); });
  health.SetDatabase(ServiceHealth::Database::Reachable);
  reached_ = true;
  Console::WriteLine("[Database] State shared through the PostgreSQL database " + database_.Description() +
                     (applied.empty() ? std::string()
                                      : " (schema brought to version " + std::to_string(applied.back()) + ")"));
}

SessionKey SharedStateStores::LoadOrCreateSessionKey() { return PgSessionKey::LoadOrCreate(database_); }

void SharedStateStores::FollowOtherAppliances() {
  listener_ = std::make_unique<NotificationListener>(databaseUrl_, PgKeyStore::Channels(), keys_.ListenerHandlers(),
                                                     stop_, NotificationListener::Options{});
}

}  // namespace corvith
