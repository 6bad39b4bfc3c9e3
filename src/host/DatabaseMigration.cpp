#include "host/DatabaseMigration.h"

#include "common/Console.h"
#include "host/FileStateStores.h"
#include "host/SharedStateStores.h"
#include "postgres/PgAccountsImport.h"

namespace corvith::DatabaseMigration {

int CopyFilesToDatabase(const ProxyConfig& config, ServiceHealth& health, StopSignal& stop) {
  if (config.DatabaseUrl.empty()) {
    Console::WriteErrorLine(
        "--migrate-to-database copies this folder's state files into the database named by DATABASE_URL: set it.");
    return 2;
  }
  FileStateStores files(config);
  SharedStateStores shared(config.DatabaseUrl, health, stop);
  const FederationKeysDocument document = files.Keys().Load();
  if (!shared.Keys().Load().Shards.empty() || shared.Users().HasUsers()) {
    Console::WriteErrorLine("[Database] " + shared.Keys().Place() +
                            " already holds a federation (shards or users): nothing was copied. Copy into an empty "
                            "database, or start this appliance on that one as it is.");
    return 1;
  }
  shared.Keys().Change([&document](FederationKeysDocument& stored) {
    stored = document;
    return true;
  });
  // Without a session.key here no session can be signed in to keep: the database's own key will do.
  const auto key = files.ExistingSessionKey();
  PgAccountsImport::Import(shared.Database(), files.UserFile(), key ? *key : shared.LoadOrCreateSessionKey(),
                           files.SetupToken());
  Console::WriteLine("[Database] Copied " + std::to_string(document.Shards.size()) + " shards (with their keys), " +
                     std::to_string(files.UserFile().GetUsers().size()) +
                     " users (with their passwords), the session key and the appliance's settings into " +
                     shared.Keys().Place() + ".");
  return 0;
}

}  // namespace corvith::DatabaseMigration
