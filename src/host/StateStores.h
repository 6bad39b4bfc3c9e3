// The stores of the appliance's state, chosen once at start-up: the local files (the default) or the
// PostgreSQL database that two or more appliances share (DATABASE_URL). Nothing else knows which.
#pragma once

#include <memory>

#include "accounts/SessionTickets.h"
#include "accounts/SetupTokenStore.h"
#include "accounts/UserStore.h"
#include "common/PublishingTurn.h"
#include "common/StopSignal.h"
#include "federation/KeyStore.h"
#include "federation/PlayerHistoryStore.h"

namespace corvith {

struct ProxyConfig;
class ServiceHealth;

class StateStores {
 public:
  virtual ~StateStores() = default;

  // The stores the configuration names, opened and ready (blocking); throws when they cannot be.
  // `health` learns whether a shared database can be reached; `stop` ends what follows it.
  static std::unique_ptr<StateStores> Open(const ProxyConfig& config, ServiceHealth& health, StopSignal& stop);

  virtual KeyStore& Keys() = 0;
  virtual UserStore& Users() = 0;
  virtual SetupTokenStore& SetupToken() = 0;
  // The key that seals console sessions, created on first use (blocking).
  virtual SessionKey LoadOrCreateSessionKey() = 0;
  // Whether this appliance publishes to the directory and keeps the player history now.
  virtual PublishingTurn& Turn() = 0;
  virtual PlayerHistoryStore& History() = 0;
  // From now until the stop signal, the changes other appliances make reach this one's subscribers
  // (the key store's feed). Call once the services' subscribers exist.
  virtual void FollowOtherAppliances() {}
};

}  // namespace corvith
