// --migrate-to-database: copies one appliance's state files (key store, auth.db, session.key, its
// settings and setup state) into the empty shared database, so that it can become one of several.
#pragma once

#include "common/ServiceHealth.h"
#include "config/ProxyConfig.h"

namespace corvith::DatabaseMigration {

// Copies the working directory's state into config.DatabaseUrl and returns the exit status: 0 when
// copied, 1 when the database already holds a federation or cannot be used, 2 without DATABASE_URL.
int CopyFilesToDatabase(const ProxyConfig& config, ServiceHealth& health, StopSignal& stop);

}  // namespace corvith::DatabaseMigration
