// The stores of the appliance's state, chosen once at start-up: the local files (the default) or the
// PostgreSQL database that two or more appliances share (DATABASE_URL). Nothing else knows which.
#pragma once

#include <memory>
#include <vector>

#include "accounts/SessionTickets.h"
#include "accounts/SetupTokenStore.h"
#include "accounts/UserStore.h"
#include "federation/KeyStore.h"
#include "host/ServiceRunner.h"

namespace corvith {

struct ProxyConfig;
class ServiceHealth;

class StateStores {
 public:
  virtual ~StateStores() = default;

  // The stores the configuration names, opened and ready (blocking); throws when they cannot be.
  // `health` learns whether a shared database can be reached.
  static std::unique_ptr<StateStores> Open(const ProxyConfig& config, ServiceHealth& health);

  virtual KeyStore& Keys() = 0;
  virtual UserStore& Users() = 0;
  virtual SetupTokenStore& SetupToken() = 0;
  // The key that seals console sessions, created on first use (blocking).
  virtual SessionKey LoadOrCreateSessionKey() = 0;
  // What must run beside the services while they run (a shared store's notifications).
  virtual std::vector<ServiceEntry> Services() { return {}; }
};

}  // namespace corvith
