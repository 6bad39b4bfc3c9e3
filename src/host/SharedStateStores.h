// The appliance's state in the PostgreSQL database that two or more appliances share: its schema
// brought up to date at start, the stores on it, and the listener that brings the other appliances'
// changes here. Says on the console when the database is lost and when it is back.
#pragma once

#include <atomic>
#include <memory>
#include <string>

#include "host/StateStores.h"
#include "postgres/NotificationListener.h"
#include "postgres/PgDatabase.h"
#include "postgres/PgKeyStore.h"
#include "postgres/PgPlayerHistory.h"
#include "postgres/PgPublishingTurn.h"
#include "postgres/PgSetupTokenStore.h"
#include "postgres/PgUserStore.h"

namespace corvith {

class SharedStateStores : public StateStores {
 public:
  // Connects, migrates the schema and readies the stores (blocking); throws StoreUnavailable when the
  // database cannot be reached, and SchemaTooNew when its schema is newer than this appliance knows.
  SharedStateStores(const std::string& databaseUrl, ServiceHealth& health, StopSignal& stop);

  KeyStore& Keys() override { return keys_; }
  UserStore& Users() override { return users_; }
  SetupTokenStore& SetupToken() override { return setupToken_; }
  SessionKey LoadOrCreateSessionKey() override;
  PublishingTurn& Turn() override { return turn_; }
  PlayerHistoryStore& History() override { return history_; }
  void FollowOtherAppliances() override;

  // The database and its key store, for copying an appliance's files into it.
  PgDatabase& Database() { return database_; }

 private:
  const std::string databaseUrl_;
  StopSignal& stop_;
  std::atomic<bool> reached_{false};  // whether the start on the database went through
  PgDatabase database_;
  PgKeyStore keys_;
  PgUserStore users_;
  PgSetupTokenStore setupToken_;
  PgPublishingTurn turn_;
  PgPlayerHistory history_;
  std::unique_ptr<NotificationListener> listener_;
};

}  // namespace corvith
